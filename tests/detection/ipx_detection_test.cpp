// The IPX reply parser and model table, fed datagrams directly.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "detection/vendors/ipx_detection.h"
#include "detection/vendors/ipx_family_table.h"
#include "detection_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Parsed = qtest::ParsedReply;

Parsed Parse(const Bytes& bytes)
{
    return qtest::ParseReplyWith(&IpxDetection::ParseReply, bytes);
}

// Builds the 88-byte record: the marker 55 AA, the product code at bytes 2 to 5, the MAC at 6 to
// 11, the OEM byte at 19 and the name at 48 to 59. The code has to hold four bytes, since that
// many are copied from it.
Bytes IpxReply(Bytes code = {0x00, 0x00, 0x78, 0x56}, uint8_t oem = 0,
               const std::string& name = "yard")
{
    Bytes reply(88, 0);
    reply[0] = 0x55;
    reply[1] = 0xAA;
    std::memcpy(reply.data() + 2, code.data(), 4);
    const uint8_t mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::memcpy(reply.data() + 6, mac, 6);
    reply[19] = oem;
    // A longer name is cut to the 12 bytes of the field; a shorter one leaves zeros behind it.
    std::memcpy(reply.data() + 48, name.data(), std::min<std::size_t>(name.size(), 12));
    // Bytes after the name field are not part of it.
    for (std::size_t i = 60; i < 88; ++i) {
        reply[i] = 'z';
    }
    return reply;
}

TEST(IpxParser, ReadsTheRecord)
{
    const Parsed p = Parse(IpxReply());
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.name, "yard");
    EXPECT_EQ(p.record.mac, "00-1a-2b-3c-4d-5e");
    EXPECT_EQ(p.key, "00-1a-2b-3c-4d-5e");
    EXPECT_EQ(p.record.model, "IP Camera 7211");
    EXPECT_EQ(p.record.firmware, "");
    EXPECT_EQ(p.record.oem, "");
    // The address is nowhere in the reply's bytes, so it can only come from the sender.
    EXPECT_EQ(p.record.ip, quillon::ipaddress(192, 0, 2, 10));
}

TEST(IpxParser, OnlyTheFixedSizeRecordIsAReply)
{
    // Lengths 87 and 89 stand on either side of the accepted 88. The 84-byte probe begins with the
    // same 55 AA as a reply, so the marker alone does not make one.
    Bytes shorter = IpxReply();
    shorter.pop_back();
    Bytes longer = IpxReply();
    longer.push_back(0);
    Bytes probe(84, 0);
    probe[0] = 0x55;
    probe[1] = 0xAA;
    probe[8] = 0x11;
    probe[9] = 0x01;
    const Bytes cases[] = {shorter, longer, probe, Bytes{0x55, 0xAA, 0, 0}, Bytes(),
                           Bytes(65535, 'x')};
    for (const auto& bytes : cases) {
        EXPECT_FALSE(Parse(bytes).accepted) << bytes.size();
    }
}

TEST(IpxParser, ProductCodesAndOemBytes)
{
    struct Case {
        Bytes code;
        uint8_t oem;
        std::string model;
        const char* oemText;
    };
    // The code is read with its low byte first. If its first two bytes are zero, the other two are
    // the code: 00 00 78 56 gives 0x5678. Otherwise all four count: 10 11 24 21 gives 21241110,
    // and 00 01 78 56 gives 0x56780100, which no row knows, so the general "IP Camera" is used. 78
    // 56 00 00 is 0x5678 in the long form and finds the same model.
    const Case cases[] = {
        {{0x00, 0x00, 0x78, 0x56}, 0, "IP Camera 7211", ""},
        {{0x10, 0x11, 0x24, 0x21}, 0, "Family Camera 21241110", ""},
        {{0x10, 0x11, 0x24, 0x21}, 1, "Family Camera 21241110", "Marlow Imaging"},
        {{0x00, 0x00, 0x70, 0x17}, 0, "IP Camera 7222 Series", ""},
        {{0x00, 0x00, 0x70, 0x17}, 21, kIpxFamilyOemModel1770, "Marlow Imaging"},
        // Another OEM picks the OEM column but names no brand.
        {{0x00, 0x00, 0x70, 0x17}, 2, kIpxFamilyOemModel1770, ""},
        {{0x00, 0x00, 0x73, 0x16}, 3, kIpxFamilyOemModel1673, "Marlow Imaging"},
        {{0x00, 0x00, 0x74, 0x16}, 23, kIpxFamilyOemModel1674, "Marlow Imaging"},
        {{0x00, 0x00, 0x74, 0x16}, 0, "IP Camera", ""},
        {{0x00, 0x00, 0x34, 0x12}, 255, "DMS 3011", "Marlow Imaging"},
        {{0x00, 0x00, 0x99, 0x99}, 0, "IP Camera", ""},
        {{0x00, 0x00, 0x99, 0x99}, 22, "IP Camera", ""},
        // Only the first two bytes decide between the short and the long code.
        {{0x00, 0x01, 0x78, 0x56}, 0, "IP Camera", ""},
        {{0x78, 0x56, 0x00, 0x00}, 0, "IP Camera 7211", ""},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(IpxReply(c.code, c.oem));
        ASSERT_TRUE(p.accepted);
        EXPECT_EQ(p.record.model, c.model) << int(c.code[3]) << " " << int(c.oem);
        EXPECT_EQ(p.record.oem, c.oemText) << int(c.code[3]) << " " << int(c.oem);
    }
}

TEST(IpxParser, TheNameIsTheTwelveByteField)
{
    struct Case {
        std::string field;
        std::string name;
        bool accepted;
    };
    // The prefix moved one character to the right, to show that only the start of the name is
    // compared.
    const std::string notAtStart = std::string("x") + IpxExcludedNamePrefixes[1];
    // The third row states its length, 5, because the text would otherwise end at the NUL it is
    // meant to contain. An excluded prefix drops the whole reply, also when more text follows it,
    // as with the added "7".
    const Case cases[] = {
        {"", "", true},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL", true},
        {std::string("ab\0cd", 5), "ab", true},
        {IpxExcludedNamePrefixes[0], "", false},
        {std::string(IpxExcludedNamePrefixes[2]) + "7", "", false},
        {notAtStart, notAtStart.substr(0, 12), true},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(IpxReply({0, 0, 0x78, 0x56}, 0, c.field));
        EXPECT_EQ(p.accepted, c.accepted) << c.field;
        if (c.accepted) {
            EXPECT_EQ(p.record.name, c.name) << c.field;
        }
    }
}

TEST(IpxModelName, FamilyNamesAreDistinctAndKnown)
{
    std::set<std::string> names;
    // A row of this table gives the same model with and without the OEM flag; the names that
    // depend on the flag are the three added after the loop.
    for (const auto& row : kIpxFamilyModels) {
        EXPECT_EQ(IpxDetection::ModelName(row.code, false), row.model);
        EXPECT_EQ(IpxDetection::ModelName(row.code, true), row.model);
        names.insert(row.model);
    }
    names.insert(kIpxFamilyOemModel1673);
    names.insert(kIpxFamilyOemModel1674);
    names.insert(kIpxFamilyOemModel1770);
    // The set swallows duplicates, so two codes sharing a name would leave it short. A new family
    // name changes this number.
    EXPECT_EQ(names.size(), 24u);
    // "IP Camera" is the answer for an unknown code, so a family of that name could not be told
    // from no match.
    EXPECT_EQ(names.count("IP Camera"), 0u);
    // An empty prefix would match the start of every name.
    for (const char* prefix : IpxExcludedNamePrefixes) {
        EXPECT_STRNE(prefix, "");
    }
    EXPECT_EQ(IpxDetection::ModelName(0x1671, true), "Ip Camera 7228");
    EXPECT_EQ(IpxDetection::ModelName(0x5679, false), "IP Camera 7211W");
    EXPECT_EQ(IpxDetection::ModelName(0, false), "IP Camera");
}

}  // namespace
