// The manufacturer table, the description parsers and the MAC texts of UUIDs and UDNs.
#include <gtest/gtest.h>

#include <string>

#include "detection/mac_from_uuid.h"
#include "detection/vendors/upnp_description.h"

namespace {

using quillon::ipaddress;

// The opening tag must match to the letter: an attribute, a space before the bracket or another
// case gives an empty text. The value runs to the next '<', whichever tag that begins, so
// "M1<b>x</b>" gives "M1"; without a '<' after it there is no value. Spaces and entities are kept
// as they stand, and the first of two equal tags wins.
TEST(GetXmlTagValue, TakesThePlainOpeningTagsText)
{
    struct Case {
        const char* text;
        const char* tag;
        // The most characters that may be returned; a longer value is cut, not refused, so "M1234"
        // with a cap of 3 gives "M12".
        std::size_t cap;
        std::string expected;
    };
    const std::string twoHundred(200, 'x');
    const Case cases[] = {
        {"<a><modelName>M1</modelName></a>", "modelName", 128, "M1"},
        {"<modelName id=\"1\">M1</modelName>", "modelName", 128, ""},
        {"<modelName >M1</modelName>", "modelName", 128, ""},
        {"<ModelName>M1</ModelName>", "modelName", 128, ""},
        {"<modelName></modelName>", "modelName", 128, ""},
        {"<other>M1</other>", "modelName", 128, ""},
        {"<modelName>M1", "modelName", 128, ""},
        {"<modelName>M1<b>x</b></modelName>", "modelName", 128, "M1"},
        {"<modelName> M1 &amp;</modelName>", "modelName", 128, " M1 &amp;"},
        {"<modelName>first</modelName><modelName>second</modelName>", "modelName", 128, "first"},
        {"<modelName>M1234</modelName>", "modelName", 3, "M12"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetXmlTagValue(c.text, c.tag, c.cap), c.expected) << c.text;
    }
    // The cut at a realistic cap: 200 characters go in and the first 128 come out.
    EXPECT_EQ(GetXmlTagValue("<m>" + twoHundred + "</m>", "m", 128), twoHundred.substr(0, 128));
}

// The text after the last hyphen is returned without checking that it looks like a MAC, and
// surrounding quotes are taken off unless nothing stands between them. The table is the rule
// rather than the test's name: the row whose third group is "1_0" gives nothing, although its last
// group is twelve hex digits. No hyphen, or nothing after it, also gives an empty text.
TEST(MacFromUdn, TakesTheLastGroupAsWritten)
{
    const struct {
        const char* udn;
        const char* expected;
    } cases[] = {
        {"<UDN>uuid:2f402f80-da50-11e1-9b23-001122aabbcc</UDN>", "001122aabbcc"},
        {"<UDN>uuid:Upnp-BasicDevice-1_0-001122aabbcc</UDN>", ""},
        {"<UDN>uuid:nohyphen</UDN>", ""},
        {"<UDN></UDN>", ""},
        {"<UDN>uuid:a-\"00:11:22:33:44:55\"</UDN>", "00:11:22:33:44:55"},
        {"<UDN>uuid:a-\"\"</UDN>", "\"\""},
        {"<UDN>uuid:a-</UDN>", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacFromUdn(c.udn), c.expected) << c.udn;
    }
}

// The two functions differ in one point. MacFromUuid also looks at the first digit of the third
// group and accepts 1, 6 and F here, while MacTextFromUuidNode ignores it, so the rows with 4, 0
// or an empty third group have a node but no MAC. Both need a last group of exactly twelve digits,
// 11 or 13 being refused, and both keep the case of the digits.
TEST(MacFromUuid, OnlyTimeBasedVersionsCarryAMac)
{
    const struct {
        const char* uuid;
        const char* mac;
        // What MacTextFromUuidNode returns for the same text, whatever the version digit says.
        const char* node;
    } cases[] = {
        {"2f402f80-da50-11e1-9b23-00005E005301", "00-00-5E-00-53-01", "00-00-5E-00-53-01"},
        {"2f402f80-da50-61e1-9b23-00005e005301", "00-00-5e-00-53-01", "00-00-5e-00-53-01"},
        {"2f402f80-da50-F1e1-9b23-00005e005301", "00-00-5e-00-53-01", "00-00-5e-00-53-01"},
        {"2f402f80-da50-41e1-9b23-00005e005301", "", "00-00-5e-00-53-01"},
        {"2f402f80-da50-01e1-9b23-00005e005301", "", "00-00-5e-00-53-01"},
        {"2f402f80-da50-11e1-9b23-00005e00530", "", ""},
        {"2f402f80-da50-11e1-9b23-00005e0053011", "", ""},
        {"2f402f80-da50--9b23-00005e005301", "", "00-00-5e-00-53-01"},
        {"2f402f80-da50-11e1", "", ""},
        {"", "", ""},
        {"1_0-AB12", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacFromUuid(c.uuid), c.mac) << c.uuid;
        EXPECT_EQ(MacTextFromUuidNode(c.uuid), c.node) << c.uuid;
    }
}

TEST(ManufacturerTable, HoldsTheEightManufacturers)
{
    const ManufacturerTable table = MakeManufacturerTable();
    const struct {
        const char* manufacturer;
        DescriptionParser parser;
        const char* pluginName;
    } rows[] = {
        {"CAP", ParseGenericDescription, "UDP"},
        {"RIVA", ParseGenericDescription, "RIVA"},
        {"Symmetry", ParseGenericDescription, "Symmetry"},
        {"GANZ", ParseGenericDescription, "GANZ"},
        {"Pelco", ParsePelcoDescription, "Pelco"},
        {"CBC Co.,Ltd.", ParseCbcDescription, "GanzPixelPro"},
        {"Varden", ParseVardenDescription, "Hikvision"},
        {"Kolm Security Products", ParseKolmDescription, "spectrel3"},
    };
    // Together with the lookups below, the size proves that the table holds these rows and nothing
    // else, since the eight names differ. A new manufacturer needs a row here and a new count.
    ASSERT_EQ(table.size(), 8u);
    for (const auto& row : rows) {
        const auto entry = table.find(row.manufacturer);
        // The assertion has to stop the test here, because the next lines dereference the
        // iterator.
        ASSERT_NE(entry, table.end()) << row.manufacturer;
        EXPECT_EQ(entry->second.first, row.parser) << row.manufacturer;
        EXPECT_EQ(entry->second.second, row.pluginName) << row.manufacturer;
    }
    // Keys are compared with their case: "Pelco" is in the table and "pelco" is not.
    EXPECT_EQ(table.count("pelco"), 0u);
}

struct ParserCase {
    const char* what;
    DescriptionParser parser;
    std::string description;
    // Every field a parser may write; model empty means no camera.
    std::string name, mac, model, firmware, oem, override;
    // Zero means the parser took the description for no camera of its own; the test then also
    // expects the address to stay unset.
    uint32_t pluginId;
};

// Wraps the device's tags in HTTP headers and an XML prolog, because the parsers are handed the
// whole response and must find their tags behind the headers.
std::string Description(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>"
           "<root><device>" +
           body + "</device></root>";
}

// The last group of this UUID is the MAC that the rows using it expect, in the same lower case.
const char kUdn[] = "<UDN>uuid:2f402f80-da50-11e1-9b23-001122aabbcc</UDN>";

// Rows are filled by position, so their values must follow the field order of ParserCase: name,
// MAC, model, firmware, OEM, override, plug-in id. The fields before the id are all strings, so
// two swapped values would still compile.
std::vector<ParserCase> ParserCases()
{
    // The host in a friendly name decides the expected name. "Cam" followed by the host becomes
    // "Cam (SN7)" with a serial number and stays whole without one, while "Lobby - " followed by
    // the host becomes plain "Lobby" even though a serial is given. Each parser has its own
    // required tag: the generic one needs a model name, ParsePelcoDescription a MAC, and
    // ParseCbcDescription a friendly name, which it does not copy to the record.
    return {
        {"generic", ParseGenericDescription,
         Description("<friendlyName>Lobby - 192.0.2.10</friendlyName><manufacturer>CAP"
                     "</manufacturer><modelName>C-100</modelName><modelNumber>2.4</modelNumber>"
                     "<serialNumber>SN7</serialNumber>" + std::string(kUdn)),
         "Lobby", "001122aabbcc", "C-100", "2.4", "", "", 0x360000},
        {"generic name ending in the host", ParseGenericDescription,
         Description("<friendlyName>Cam 192.0.2.10</friendlyName><manufacturer>RIVA"
                     "</manufacturer><modelName>R1</modelName><serialNumber>SN7</serialNumber>"),
         "Cam (SN7)", "", "R1", "", "", "", 0x360000},
        {"generic host in the name but no serial", ParseGenericDescription,
         Description("<friendlyName>Cam 192.0.2.10</friendlyName><modelName>R1</modelName>"),
         "Cam 192.0.2.10", "", "R1", "", "", "", 0x360000},
        {"generic without a model name", ParseGenericDescription,
         Description("<friendlyName>Cam</friendlyName><manufacturer>CAP</manufacturer>"), "", "",
         "", "", "", "", 0},
        {"GANZ without a model name still names its plug-in", ParseGenericDescription,
         Description("<friendlyName>Cam</friendlyName><manufacturer>GANZ</manufacturer>"), "",
         "", "", "", "", "GanzGXi", 0},
        {"Pelco", ParsePelcoDescription,
         Description("<friendlyName>Dome</friendlyName><MAC>00:04:7d:01:02:03</MAC>"
                     "<modelName>IMP121</modelName>"),
         "Dome", "00:04:7d:01:02:03", "IMP121", "", "", "", 0x320000},
        {"Pelco without a MAC", ParsePelcoDescription,
         Description("<friendlyName>Dome</friendlyName><modelName>IMP121</modelName>"), "", "",
         "", "", "", "", 0},
        {"CBC", ParseCbcDescription,
         Description("<friendlyName>Pix</friendlyName><modelNumber>ZN-D1</modelNumber>"
                     "<UDN>uuid:CBC-00:13:23:01:02:03</UDN>"),
         "", "00:13:23:01:02:03", "ZN-D1", "", "", "", 0x420000},
        {"CBC without a friendly name", ParseCbcDescription,
         Description("<modelNumber>ZN-D1</modelNumber>"), "", "", "", "", "", "", 0},
        {"Varden E-series", ParseVardenDescription,
         Description("<friendlyName>Gate 192.0.2.10</friendlyName><modelName>DS-n-qtr20"
                     "</modelName><serialNumber>E55</serialNumber><macAddress>44:19:b6:01:02:03"
                     "</macAddress>"),
         "Gate (E55)", "44:19:b6:01:02:03", "DS-n-qtr20", "", "Varden E-series", "", 0x350000},
        {"Varden of another line", ParseVardenDescription,
         Description("<friendlyName>Gate</friendlyName><modelName>DS-2CD</modelName>"), "", "",
         "", "", "", "", 0},
        {"Kolm of the Tavel line", ParseKolmDescription,
         Description("<friendlyName>Yard</friendlyName><modelNumber>TVX20-B</modelNumber>" +
                     std::string(kUdn)),
         "Yard", "001122aabbcc", "TVX20-B", "", "Tavel", "", 0x460000},
        {"Kolm of another line", ParseKolmDescription,
         Description("<friendlyName>Yard</friendlyName><modelNumber>K-900</modelNumber>"), "",
         "", "", "", "", "", 0},
    };
}

TEST(DescriptionParsers, FillWhatTheirCamerasDescribe)
{
    for (const ParserCase& c : ParserCases()) {
        SCOPED_TRACE(c.what);
        // A new record for each case, so that a field left by one parser cannot satisfy the check
        // of the next.
        UpnpDeviceRecord record;
        // The host must be set before the parser runs, as the name rows depend on finding it in
        // the friendly name.
        record.host = "192.0.2.10";
        c.parser(c.description, &record);
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.mac, c.mac);
        EXPECT_EQ(record.model, c.model);
        EXPECT_EQ(record.firmware, c.firmware);
        EXPECT_EQ(record.oem, c.oem);
        // Checked for refused descriptions too: one row expects an override with a plug-in id of
        // 0, so a refusal does not mean an untouched record.
        EXPECT_EQ(record.pluginNameOverride, c.override);
        EXPECT_EQ(record.pluginId, c.pluginId);
        // The address is filled in from the host text when the description is accepted, and stays
        // at its default otherwise.
        EXPECT_EQ(record.ip, c.pluginId != 0 ? ipaddress(192, 0, 2, 10) : ipaddress());
        // The parsers leave the key and the address text empty even for an accepted camera.
        EXPECT_EQ(record.key, "");
        EXPECT_EQ(record.ipText, "");
    }
}

}  // namespace
