// The Hikvision inquiry and the reading of its XML replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "detection/vendors/hikvision_detection.h"
#include "detection_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Parsed = qtest::ParsedReply;

// Every datagram is parsed as if sent from the same fixed address, so a test can tell a sender's
// address from one read out of the XML.
Parsed Parse(const std::string& datagram)
{
    return qtest::ParseReplyWith(&HikvisionDetection::ParseReply, datagram,
                                 quillon::ipaddress(192, 0, 2, 64));
}

// Puts the elements directly below the root, the only level the parser reads.
std::string Reply(const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProbeMatch><Types>inquiry</Types>" +
           children + "</ProbeMatch>";
}

// The device side gets one unbroken line, so the exact text matters. The GUID starts at 51 because
// the declaration takes 38 characters, the Probe tag 7 and the Uuid tag 6. Its own 36 and the
// remaining 37 bring the total to 124.
TEST(HikvisionInquiry, IsTheDeclarationProbeAndGuidWithoutBreaks)
{
    const char guid[] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    const std::string inquiry = HikvisionDetection::BuildInquiry(guid);
    EXPECT_EQ(inquiry, "<?xml version=\"1.1\" encoding=\"utf-8\"?><Probe><Uuid>"
                       "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
                       "</Uuid><Types>inquiry</Types></Probe>");
    EXPECT_EQ(inquiry.size(), 124u);
    EXPECT_EQ(inquiry.find(guid), 51u);
}

// The description fills both name and model, and the MAC text is also the record's key, with its
// spelling unchanged. The reply carries no address, so ipText stays empty and ip is the sender's;
// an OEM text of N/A leaves oem empty.
TEST(HikvisionParser, ReadsTheRootsChildren)
{
    const Parsed p = Parse(Reply("<DeviceType>139</DeviceType>"
                                 "<DeviceDescription>DS-2CD2042WD</DeviceDescription>"
                                 "<MAC>c0-56-e3-01-02-03</MAC>"
                                 "<SoftwareVersion>V5.4.5build 170123</SoftwareVersion>"
                                 "<OEMInfo>N/A</OEMInfo>"));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "c0-56-e3-01-02-03");
    EXPECT_EQ(p.key, "c0-56-e3-01-02-03");
    EXPECT_EQ(p.record.name, "DS-2CD2042WD");
    EXPECT_EQ(p.record.model, "DS-2CD2042WD");
    EXPECT_EQ(p.record.firmware, "V5.4.5build 170123");
    EXPECT_EQ(p.record.oem, "");
    EXPECT_EQ(p.record.ipText, "");
    EXPECT_EQ(p.record.ip, quillon::ipaddress(192, 0, 2, 64));
}

// An OEMInfo element, when there is one, decides alone, by how its text begins and with case
// respected. The description is looked at only when the element is absent, so even an empty
// OEMInfo turns the NTH- rule off.
TEST(HikvisionParser, OemFromTheOemTextOrTheDescription)
{
    struct Case {
        const char* what;
        std::string children;
        const char* oem;
    };
    // Each accepted form stands beside near misses in case, position or element order, so a looser
    // comparison in the parser would fail at least one row.
    const Case cases[] = {
        {"northern line without OEMInfo",
         "<DeviceDescription>NTH-IP2MP</DeviceDescription><MAC>m</MAC>", "Northern"},
        {"northern line with an OEM text",
         "<DeviceDescription>NTH-IP2MP</DeviceDescription><OEMInfo>x</OEMInfo>", ""},
        {"northern line with an empty OEMInfo",
         "<DeviceDescription>NTH-IP2MP</DeviceDescription><OEMInfo/>", ""},
        {"northern prefix not at the start", "<DeviceDescription>X NTH-IP</DeviceDescription>",
         ""},
        {"northern prefix in lower case", "<DeviceDescription>nth-ip2</DeviceDescription>", ""},
        {"no description, no OEMInfo", "<MAC>m</MAC>", ""},
        {"family brand", "<OEMInfo>spectrel</OEMInfo>", "SpectrelStandardIN"},
        {"family brand and more", "<OEMInfo>spectrel-standard 2</OEMInfo>",
         "SpectrelStandardIN"},
        {"family brand capitalised", "<OEMInfo>Spectrel</OEMInfo>", ""},
        {"GRUNDIG and more", "<OEMInfo>GRUNDIG Security</OEMInfo>", "GRUNDIG"},
        {"Grundig in mixed case", "<OEMInfo>Grundig</OEMInfo>", ""},
        {"brand after a blank", "<OEMInfo> GRUNDIG</OEMInfo>", ""},
        {"only the first OEMInfo counts",
         "<OEMInfo>other</OEMInfo><OEMInfo>GRUNDIG</OEMInfo>", ""},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(Reply(c.children));
        ASSERT_TRUE(p.accepted) << c.what;
        EXPECT_EQ(p.record.oem, c.oem) << c.what;
    }
}

// The parser is lenient about content but strict about form: a well-formed document with a root
// element is accepted even without a MAC, and anything unclosed, mismatched or without a root is
// refused.
TEST(HikvisionParser, EdgeCases)
{
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
        const char* mac;
    };
    // The rows with a NUL pass an explicit length, since a plain literal would end at the NUL. In
    // the first, 19 characters of complete XML come before it and the junk after it is ignored. In
    // the second, only the unclosed first 9 characters remain, so the reply is refused.
    const Case cases[] = {
        {"no MAC keys the empty text", Reply("<DeviceDescription>d</DeviceDescription>"), true,
         ""},
        {"MAC one level deeper is not seen", Reply("<Info><MAC>deep</MAC></Info>"), true, ""},
        {"first MAC counts", Reply("<MAC>first</MAC><MAC>second</MAC>"), true, "first"},
        {"empty MAC element", Reply("<MAC/>"), true, ""},
        {"any root name", "<Anything><MAC>m</MAC></Anything>", true, "m"},
        {"blanks kept", Reply("<MAC> m \n</MAC>"), true, " m \n"},
        {"entities read", Reply("<MAC>a&amp;b&#x43;</MAC>"), true, "a&bC"},
        {"element name case matters", Reply("<mac>m</mac>"), true, ""},
        {"text ends at a NUL", std::string("<R><MAC>m</MAC></R>\0<junk", 25), true, "m"},
        {"a NUL cuts the element", std::string("<R><MAC>m\0</MAC></R>", 20), false, ""},
        {"empty", "", false, ""},
        {"declaration only", "<?xml version=\"1.0\"?>", false, ""},
        {"comment only", "<!-- c -->", false, ""},
        {"not closed", "<R><MAC>m</MAC>", false, ""},
        {"mismatched", "<R><MAC>m</mac></R>", false, ""},
        {"text only", "MAC c0-56-e3-01-02-03", false, ""},
        {"one byte", "<", false, ""},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.text);
        EXPECT_EQ(p.accepted, c.accepted) << c.what;
        // The mac column means nothing for a refused reply, so it is compared only after
        // acceptance.
        if (p.accepted) {
            EXPECT_EQ(p.record.mac, c.mac) << c.what;
            // The key follows the MAC even when that is empty, so replies without a MAC all share
            // the empty key.
            EXPECT_EQ(p.key, c.mac) << c.what;
        }
    }
}

}  // namespace
