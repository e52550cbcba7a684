// The MAC a camera's UUID carries.
#include <gtest/gtest.h>

#include <string>

#include "detection/mac_from_uuid.h"

namespace {

struct UuidCase {
    const char* uuid;
    const char* fromUuid;
    const char* fromNode;
};

const UuidCase kUuidCases[] = {
    {"5f5a69c2-e0ae-11e1-8000-000f7c010203", "00-0f-7c-01-02-03", "00-0f-7c-01-02-03"},
    // The node keeps its case and is not checked for hex digits.
    {"5f5a69c2-e0ae-11E1-8000-000F7C01020z", "00-0F-7C-01-02-0z", "00-0F-7C-01-02-0z"},
    {"1ed0b8f4-3a2c-6b7d-8000-00005e005301", "00-00-5e-00-53-01", "00-00-5e-00-53-01"},
    {"1ed0b8f4-3a2c-F000-8000-00005e005301", "00-00-5e-00-53-01", "00-00-5e-00-53-01"},
    // Random and name-based UUIDs carry no MAC, but the node is there all the same.
    {"1ed0b8f4-3a2c-4b7d-8000-00005e005301", "", "00-00-5e-00-53-01"},
    {"1ed0b8f4-3a2c-5b7d-8000-00005e005301", "", "00-00-5e-00-53-01"},
    {"1ed0b8f4-3a2c-0b7d-8000-00005e005301", "", "00-00-5e-00-53-01"},
    {"1ed0b8f4-3a2c-gb7d-8000-00005e005301", "", "00-00-5e-00-53-01"},
    // A node of 11 or 13 characters is no MAC.
    {"5f5a69c2-e0ae-11e1-8000-000f7c01020", "", ""},
    {"5f5a69c2-e0ae-11e1-8000-000f7c0102034", "", ""},
    // Fewer than three hyphens, or nothing between the second and the third.
    {"5f5a69c2-e0ae-11e1", "", ""},
    {"5f5a69c2-e0ae--8000-000f7c010203", "", "00-0f-7c-01-02-03"},
    {"", "", ""},
    {"000f7c010203", "", ""},
    {"-000f7c010203", "", "00-0f-7c-01-02-03"},
    // The version is the group's first character, wherever the text starts.
    {"urn:uuid:5f5a69c2-e0ae-11e1-8000-000f7c010203", "00-0f-7c-01-02-03", "00-0f-7c-01-02-03"},
};

TEST(MacFromUuid, TakesTheNodeOfTimeBasedUuids)
{
    for (const UuidCase& c : kUuidCases) {
        EXPECT_EQ(MacFromUuid(c.uuid), c.fromUuid) << c.uuid;
        EXPECT_EQ(MacTextFromUuidNode(c.uuid), c.fromNode) << c.uuid;
    }
}

}  // namespace
