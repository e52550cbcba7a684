// The IPX products of the maker's own camera family: the name prefixes by which its cameras
// are told apart, and the model names of its product codes.
//
// To be completed from field data. The texts below are placeholders of the right shape (a
// non-empty name prefix, compared case-sensitively at the start of the camera name; one
// distinct model name per code); replace each with what the family's cameras report.
#pragma once

#include <cstdint>

struct IpxModelRow {
    uint32_t code;
    const char* model;
    // Used when the reply's OEM byte is not 0; null means the same name.
    const char* oemModel;
};

// The family's cameras are left to the family's own driver.
inline constexpr const char* IpxExcludedNamePrefixes[] = {
    "FAMCAM1-",
    "FAMCAM2-",
    "FAMCAM3-",
};

// Family names that three of the shared product codes take when built for an OEM.
inline constexpr const char kIpxFamilyOemModel1673[] = "Family Camera 1673";
inline constexpr const char kIpxFamilyOemModel1674[] = "Family Camera 1674";
inline constexpr const char kIpxFamilyOemModel1770[] = "Family Camera 1770";

// The family's own codes: one name each, whatever the OEM byte.
inline constexpr IpxModelRow kIpxFamilyModels[] = {
    {0x21201010, "Family Camera 21201010", nullptr},
    {0x21202010, "Family Camera 21202010", nullptr},
    {0x21221110, "Family Camera 21221110", nullptr},
    {0x21221120, "Family Camera 21221120", nullptr},
    {0x21221210, "Family Camera 21221210", nullptr},
    {0x21221220, "Family Camera 21221220", nullptr},
    {0x21222100, "Family Camera 21222100", nullptr},
    {0x21222120, "Family Camera 21222120", nullptr},
    {0x21222210, "Family Camera 21222210", nullptr},
    {0x21222220, "Family Camera 21222220", nullptr},
    {0x21241110, "Family Camera 21241110", nullptr},
    {0x21241120, "Family Camera 21241120", nullptr},
    {0x21241210, "Family Camera 21241210", nullptr},
    {0x21241220, "Family Camera 21241220", nullptr},
    {0x21242110, "Family Camera 21242110", nullptr},
    {0x21242120, "Family Camera 21242120", nullptr},
    {0x21242210, "Family Camera 21242210", nullptr},
    {0x21261010, "Family Camera 21261010", nullptr},
    {0x21261020, "Family Camera 21261020", nullptr},
    {0x21262010, "Family Camera 21262010", nullptr},
    {0x21262020, "Family Camera 21262020", nullptr},
};
