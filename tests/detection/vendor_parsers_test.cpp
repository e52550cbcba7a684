// The reply parsers of the vendor detectors, fed datagrams directly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "detection/vendors/acti_detection.h"
#include "detection/vendors/arecont_detection.h"
#include "detection/vendors/canon_detection.h"
#include "detection/vendors/ganz_detection.h"
#include "detection/vendors/ioimage_detection.h"
#include "detection_test_support.h"
#include "support/log_recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Parser = qtest::ReplyParser;

// The largest datagram the common receive buffer holds.
constexpr std::size_t kMaxDatagram = 65535;

// Writes text over the bytes at offset and grows the buffer when it does not fit, but never
// shrinks it. No terminating NUL is written; the replies built here rely on their zero fill for
// that.
void Put(Bytes& bytes, std::size_t offset, const std::string& text)
{
    if (bytes.size() < offset + text.size()) {
        bytes.resize(offset + text.size());
    }
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

// Copies by the string's size, so a NUL inside the text stays part of the datagram.
Bytes FromText(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

using Parsed = qtest::ParsedReply;

// Without a sender the reply comes from qtest::kReplySender; tests of address keys pass their own.
Parsed Parse(Parser parser, const Bytes& bytes,
             const quillon::ipaddress& sender = qtest::kReplySender)
{
    return qtest::ParseReplyWith(parser, bytes, sender);
}

// ---- ACTi

Bytes ActiReply(const std::string& firmware = "A1D-220-V3.12.15-AC", uint8_t kind = 1,
                const std::string& brand = "", std::size_t length = 268)
{
    // Built at the full 268 bytes and resized last, so that the 267 and 269 byte replies differ
    // from a valid one in length alone. The final resize also cuts a brand longer than the 38
    // bytes left after offset 230.
    Bytes reply(268, 0);
    Put(reply, 12, "lobby");
    Put(reply, 36, "KCM-5611");
    Put(reply, 92, "00:0F:7C:01:02:03");
    Put(reply, 128, firmware);
    // A second model text, present in every reply built here but expected in the record just for
    // the rebranded cameras; the usual model is the one at offset 36.
    Put(reply, 176, "IXC-100");
    reply[218] = kind;
    Put(reply, 230, brand);
    reply.resize(length, 0);
    return reply;
}

// The key is the MAC text exactly as sent, separators included, and with no brand in the reply the
// OEM stays empty.
TEST(ActiParser, AcceptsTheFixedSizeRecord)
{
    const Parsed p = Parse(&ActiDetection::ParseReply, ActiReply());
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.name, "lobby");
    EXPECT_EQ(p.record.mac, "00:0F:7C:01:02:03");
    EXPECT_EQ(p.key, "00:0F:7C:01:02:03");
    EXPECT_EQ(p.record.model, "KCM-5611");
    EXPECT_EQ(p.record.firmware, "A1D-220-V3.12.15-AC");
    EXPECT_EQ(p.record.oem, "");
    EXPECT_EQ(p.record.ip, quillon::ipaddress(192, 0, 2, 10));
}

TEST(ActiParser, DropsEverythingButTheRecord)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The kind byte is given a valid value, so it must be the length that has this datagram
    // refused.
    Bytes fullLength(kMaxDatagram, 'A');
    fullLength[218] = 1;
    const Case cases[] = {
        {"267 bytes", ActiReply("f", 1, "", 267)},
        {"269 bytes", ActiReply("f", 1, "", 269)},
        {"kind 0", ActiReply("f", 0)},
        {"kind 5", ActiReply("f", 5)},
        {"own probe", FromText("80503736")},
        {"empty", Bytes()},
        {"maximum size", fullLength},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Parse(&ActiDetection::ParseReply, c.bytes).accepted) << c.what;
    }
    // The accepted kinds are 1 to 4; the rows for 0 and 5 above test just outside both ends.
    for (uint8_t kind = 1; kind <= 4; ++kind) {
        EXPECT_TRUE(Parse(&ActiDetection::ParseReply, ActiReply("f", kind)).accepted) << kind;
    }
}

// Two conditions must hold together: "NB" in capitals in the firmware text, and the brand name
// anywhere in the brand text, in any case. Then the OEM gets one fixed spelling and the model
// comes from offset 176 instead of 36. Either condition alone leaves the record as usual.
TEST(ActiParser, InaxsysCamerasTakeTheBrandAndItsModel)
{
    struct Case {
        std::string firmware;
        std::string brand;
        bool inaxsys;
    };
    const Case cases[] = {
        {"A1D-NB-1.0", "Inaxsys Security", true},
        {"A1D-NB-1.0", "INAXSYS SECURITY", true},
        {"A1D-NB-1.0", "by inaxsys", true},
        {"A1D-nb-1.0", "Inaxsys Security", false},
        {"A1D-NB-1.0", "", false},
        {"A1D-NB-1.0", "Other", false},
        {"A1D-1.0", "Inaxsys", false},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(&ActiDetection::ParseReply, ActiReply(c.firmware, 1, c.brand));
        ASSERT_TRUE(p.accepted);
        EXPECT_EQ(p.record.oem, c.inaxsys ? "Inaxsys" : "") << c.firmware << " " << c.brand;
        EXPECT_EQ(p.record.model, c.inaxsys ? "IXC-100" : "KCM-5611") << c.firmware;
    }
}

TEST(ActiParser, TextsStopAtTheEndOfTheDatagram)
{
    // The firmware must contain "NB", or the brand text under test would not matter.
    Bytes reply = ActiReply("A1D-NB-1.0");
    // Fills offsets 230 to 267, so the brand text has no NUL before the datagram ends and the
    // parser must stop at the length.
    for (std::size_t i = 230; i < reply.size(); ++i) {
        reply[i] = 'i';
    }
    Put(reply, 230, "Inaxsys");
    const Parsed p = Parse(&ActiDetection::ParseReply, reply);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.oem, "Inaxsys");
}

// ---- Arecont

Bytes ArecontReply(const std::string& name)
{
    Bytes reply(64, 0);
    // Bytes 1 and 3 are markers. The tests below show 5 in the first or 4 in the second being
    // refused, while these values pass.
    reply[1] = 2;
    reply[3] = 1;
    const uint8_t mac[] = {0x00, 0x1a, 0x07, 0x3c, 0x4d, 0x5e};
    // The MAC is six raw bytes here, not text; the parser turns it into twelve upper-case hex
    // digits without separators.
    std::memcpy(reply.data() + 22, mac, 6);
    // Two big-endian numbers: bytes 32 and 33 are the firmware, 0x0102 = 258, and bytes 34 and 35
    // the model, 0x07d0 = 2000.
    reply[32] = 0x01;
    reply[33] = 0x02;
    reply[34] = 0x07;
    reply[35] = 0xd0;
    // The name starts at offset 37 and ends at the next zero byte or at the end of the datagram.
    Put(reply, 37, name);
    return reply;
}

TEST(ArecontParser, ReadsMacNameAndVersions)
{
    const Parsed p = Parse(&ArecontDetection::ParseReply, ArecontReply("AV2155"));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "001A073C4D5E");
    EXPECT_EQ(p.key, "001A073C4D5E");
    EXPECT_EQ(p.record.name, "AV2155");
    EXPECT_EQ(p.record.model, "2000");
    EXPECT_EQ(p.record.firmware, "258");
}

// A short datagram is not refused, since bytes beyond its end read as zero. The excluded names are
// compared as whole names: a longer name that begins with one, or one with an extra hyphen, is
// still a camera.
TEST(ArecontParser, EdgeCases)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
        const char* mac;
        const char* name;
    };
    // Too short to reach the MAC at 22 or the versions at 32, so these read as zero. The 0x11 in
    // both marker positions is accepted, which shows that the markers rule out certain values
    // instead of demanding one.
    Bytes tenBytes(10, 0x11);
    Bytes marker5 = ArecontReply("AV2155");
    marker5[1] = 5;
    Bytes marker4 = ArecontReply("AV2155");
    marker4[3] = 4;
    const Case cases[] = {
        {"10 bytes read as zero-padded", tenBytes, true, "000000000000", ""},
        {"empty", Bytes(), true, "000000000000", ""},
        {"byte 1 is 5", marker5, false, "", ""},
        {"byte 3 is 4", marker4, false, "", ""},
        {"excluded, upper case", ArecontReply("AV20576RSIR"), false, "", ""},
        {"excluded, first entry", ArecontReply("av08cpd-118"), false, "", ""},
        {"excluded, last entry", ArecontReply("AV32576RSIR"), false, "", ""},
        {"not an excluded name", ArecontReply("AV20576RS-IR"), true, "001A073C4D5E",
         "AV20576RS-IR"},
        {"excluded name as a prefix only", ArecontReply("AV8476DN-X"), true, "001A073C4D5E",
         "AV8476DN-X"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(&ArecontDetection::ParseReply, c.bytes);
        EXPECT_EQ(p.accepted, c.accepted) << c.what;
        // Refused rows hold empty texts that mean nothing, so they are not compared.
        if (p.accepted) {
            EXPECT_EQ(p.record.mac, c.mac) << c.what;
            EXPECT_EQ(p.record.name, c.name) << c.what;
        }
    }
    const Parsed ten = Parse(&ArecontDetection::ParseReply, tenBytes);
    // A version number of zero gives an empty text, not "0".
    EXPECT_EQ(ten.record.model, "");
    EXPECT_EQ(ten.record.firmware, "");
}

TEST(ArecontParser, MaximumSizeDatagramIsBounded)
{
    // With no zero byte anywhere, the name must end with the datagram: 65535 - 37 = 65498
    // characters. The MAC is six times 0x41, the code of 'A'.
    const Bytes bytes(kMaxDatagram, 'A');
    const Parsed p = Parse(&ArecontDetection::ParseReply, bytes);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "414141414141");
    EXPECT_EQ(p.record.name, std::string(kMaxDatagram - 37, 'A'));
}

// ---- Canon

const char kCanonReply[] = "HTTPU 200 OK\r\nST: VB\r\nSERVER: VB-M40/1.0.3\r\nHOST: gate\r\n";

// The SERVER value is split at the slash into model and firmware. This protocol gives no MAC, so
// the sender's address becomes the key.
TEST(CanonParser, ReadsServerAndHostNames)
{
    const Parsed p = Parse(&CanonDetection::ParseReply, FromText(kCanonReply),
                           quillon::ipaddress(10, 0, 0, 5));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.model, "VB-M40");
    EXPECT_EQ(p.record.firmware, "1.0.3");
    // HOST: contains ST: and comes later, so it names the camera.
    EXPECT_EQ(p.record.name, "gate");
    EXPECT_EQ(p.record.mac, "");
    // The length is passed because the key contains zero bytes, at which a plain literal would
    // end.
    EXPECT_EQ(p.key, std::string("\x0a.\x00.\x00.\x05", 7));
}

// Name, model and firmware must all be found, or the reply is dropped. The status text must stand
// in the first line that is not empty, though not at its start. Text after a NUL does not count,
// so a complete reply with a NUL after its status line is refused. Line ends may be "\r\n" or
// "\n", and spaces before a value are skipped.
TEST(CanonParser, EdgeCases)
{
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"no name", "HTTPU 200 OK\r\nSERVER: VB-M40/1.0\r\n", false},
        {"no firmware", "HTTPU 200 OK\r\nST: VB\r\nSERVER: VB-M40\r\n", false},
        {"no model", "HTTPU 200 OK\r\nST: VB\r\n", false},
        {"wrong status line", "HTTPU 404 Not Found\r\nST: VB\r\nSERVER: a/b\r\n", false},
        {"status later", "NOTIFY\r\nHTTPU 200 OK\r\nST: VB\r\nSERVER: a/b\r\n", false},
        {"own probe", std::string("MV-SEARCH * HTTPU\r\nST: VB\r\nOPTION: HOSTNAME") + '\0',
         false},
        {"cut by a NUL", std::string("HTTPU 200 OK\r\n") + '\0' + "ST: VB\r\nSERVER: a/b\r\n",
         false},
        {"field at the end", "HTTPU 200 OK\r\nST: VB\r\nSERVER:", false},
        {"empty", "", false},
        {"status line anywhere in the first line", "X HTTPU 200 OK X\nST: n\nSERVER: m/f", true},
        {"leading delimiters skipped", "\r\n\r\nHTTPU 200 OK\r\n\r\n  ST:   n\r\nSERVER: m/f",
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Parse(&CanonDetection::ParseReply, FromText(c.text)).accepted, c.accepted)
            << c.what;
    }
}

TEST(CanonParser, AddressKeysKeepEveryOctet)
{
    // Counted keys: two addresses that differ only after a zero octet stay two cameras.
    const Parsed a = Parse(&CanonDetection::ParseReply, FromText(kCanonReply),
                           quillon::ipaddress(10, 0, 0, 5));
    const Parsed b = Parse(&CanonDetection::ParseReply, FromText(kCanonReply),
                           quillon::ipaddress(10, 0, 0, 6));
    // Four raw octets and three dots. Treated as a C string, both keys would end at the first zero
    // octet, be equal, and the second camera would be lost.
    EXPECT_EQ(a.key.size(), 7u);
    EXPECT_NE(a.key, b.key);
}

TEST(CanonParser, MaximumSizeDatagramIsBounded)
{
    Bytes bytes = FromText("HTTPU 200 OK\r\nST: VB\r\nSERVER: m/f\r\nHOST: ");
    // Measured before the fill: the 41 bytes of header end right after "HOST: ", so the name is
    // the remaining 65494 bytes, with no line end or NUL to stop at.
    const std::size_t header = bytes.size();
    bytes.resize(kMaxDatagram, 'n');
    const Parsed p = Parse(&CanonDetection::ParseReply, bytes);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.name, std::string(kMaxDatagram - header, 'n'));
}

// ---- Ganz

constexpr std::size_t kGanzLength = 596;

// The first four bytes stay plain and the other 592 are scrambled. The status text goes in at 84
// before scrambling, and the resize cuts anything beyond the 512 bytes it has there.
Bytes GanzReply(const std::string& status)
{
    Bytes reply(kGanzLength, 0);
    reply[0] = 2;
    Put(reply, 84, status);
    reply.resize(kGanzLength);
    GanzDetection::Scramble(reply.data() + 4, static_cast<int>(kGanzLength - 4));
    return reply;
}

// Each token has a space on both sides, so two spaces stand between neighbours and the parser must
// drop the empty pieces. Were they counted, "t2" would no longer be the token at index 2.
std::string Tokens(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += " t" + std::to_string(i) + " ";
    }
    return text;
}

// Each byte has its two hex digits swapped and is then complemented: 0x12 becomes 0x21 and then
// 0xde. Applied again, 0xde gives 0x12, so the same function scrambles and restores, which the
// other tests rely on. A byte such as 0x0f maps to itself. A length of zero or less changes
// nothing.
TEST(GanzParser, ScrambleSwapsHalvesAndComplements)
{
    unsigned char b[] = {0x12, 0xde, 0x00, 0xff, 0x0f};
    GanzDetection::Scramble(b, 5);
    EXPECT_EQ(b[0], 0xde);
    EXPECT_EQ(b[1], 0x12);
    EXPECT_EQ(b[2], 0xff);
    EXPECT_EQ(b[3], 0x00);
    EXPECT_EQ(b[4], 0x0f);
    unsigned char unchanged[] = {0x12};
    GanzDetection::Scramble(unchanged, 0);
    GanzDetection::Scramble(unchanged, -3);
    EXPECT_EQ(unchanged[0], 0x12);
}

TEST(GanzParser, SplitTextDropsEmptyTokens)
{
    EXPECT_EQ(GanzDetection::SplitText("  a  bb c   "), (std::vector<std::string>{"a", "bb", "c"}));
    EXPECT_EQ(GanzDetection::SplitText(""), std::vector<std::string>{});
    EXPECT_EQ(GanzDetection::SplitText("    "), std::vector<std::string>{});
    EXPECT_EQ(GanzDetection::SplitText("x"), std::vector<std::string>{"x"});
}

// The fields are picked by position: 2 is the model, 6 the name, 16 the MAC and 18 the firmware. A
// position beyond the last token leaves its field empty and the reply is still accepted. With 16
// tokens the last is t15, so the MAC is missing, and so is the key.
TEST(GanzParser, TokensGiveModelNameMacFirmware)
{
    struct Case {
        int tokens;
        const char* model;
        const char* name;
        const char* mac;
        const char* firmware;
    };
    const Case cases[] = {
        {19, "t2", "t6", "t16", "t18"},
        {17, "t2", "t6", "t16", ""},
        {16, "t2", "t6", "", ""},
        {3, "t2", "", "", ""},
        {0, "", "", "", ""},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(&GanzDetection::ParseReply, GanzReply(Tokens(c.tokens)));
        ASSERT_TRUE(p.accepted) << c.tokens;
        EXPECT_EQ(p.record.model, c.model) << c.tokens;
        EXPECT_EQ(p.record.name, c.name) << c.tokens;
        EXPECT_EQ(p.record.mac, c.mac) << c.tokens;
        EXPECT_EQ(p.key, c.mac) << c.tokens;
        EXPECT_EQ(p.record.firmware, c.firmware) << c.tokens;
    }
}

// One byte less or more is enough for refusal, even when the rest is a valid reply.
TEST(GanzParser, OnlyTheExactLengthIsAReply)
{
    Bytes shorter = GanzReply(Tokens(19));
    shorter.pop_back();
    Bytes longer = GanzReply(Tokens(19));
    longer.push_back(0);
    EXPECT_FALSE(Parse(&GanzDetection::ParseReply, shorter).accepted);
    EXPECT_FALSE(Parse(&GanzDetection::ParseReply, longer).accepted);
    EXPECT_FALSE(Parse(&GanzDetection::ParseReply, Bytes(kMaxDatagram, 'x')).accepted);
    EXPECT_FALSE(Parse(&GanzDetection::ParseReply, Bytes()).accepted);
}

TEST(GanzParser, StatusTextRunningToTheEndIsBounded)
{
    Bytes reply(kGanzLength, 'a');
    // Puts a space at each even offset from 84 on, so the status text is 256 tokens "a" with no
    // NUL; the last byte, 595, is an 'a'. Bytes 0 to 3 are 'a' as well, and the reply is still
    // accepted.
    for (std::size_t i = 84; i < kGanzLength; i += 2) {
        reply[i] = ' ';
    }
    GanzDetection::Scramble(reply.data() + 4, static_cast<int>(kGanzLength - 4));
    const Parsed p = Parse(&GanzDetection::ParseReply, reply);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.model, "a");
}

TEST(GanzRequest, CarriesTheAccountScrambled)
{
    const std::string request = GanzDetection::BuildRequest();
    ASSERT_EQ(request.size(), kGanzLength);
    Bytes plain(request.begin(), request.end());
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), (Bytes{1, 0, 0, 0}));
    // Scrambling is its own inverse, so a second pass gives back the plain request.
    GanzDetection::Scramble(plain.data() + 4, static_cast<int>(kGanzLength - 4));
    Bytes expected(kGanzLength, 0);
    expected[0] = 1;
    Put(expected, 4, "Walnut_");
    Put(expected, 12, "Plumb__");
    Put(expected, 84, "get_status");
    // Comparing the whole buffer also proves that the bytes between and after the three texts are
    // zero.
    EXPECT_EQ(plain, expected);
}

// The account and password live in static settings, shared with the other tests in this program.
// The test must therefore end with the refused values, which put the defaults back; GanzRequest
// expects those defaults, whichever test runs first.
TEST(GanzSettings, LongValuesAreRefusedAndNeverLogged)
{
    qtest::LogRecorder log;
    EXPECT_TRUE(GanzDetection::SetDiscoveryAccount("abcdefg"));
    EXPECT_TRUE(GanzDetection::SetDiscoveryPassword("s3cr3t!"));
    EXPECT_EQ(GanzDetection::DiscoveryAccount(), "abcdefg");
    EXPECT_EQ(GanzDetection::DiscoveryPassword(), "s3cr3t!");
    const std::string request = GanzDetection::BuildRequest();
    Bytes plain(request.begin(), request.end());
    GanzDetection::Scramble(plain.data() + 4, static_cast<int>(kGanzLength - 4));
    // The account field runs from offset 4 to 11. Seven characters leave one byte for the NUL at
    // which this conversion to a string stops, hence the limit of seven.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data()) + 4), "abcdefg");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.data()) + 12), "s3cr3t!");
    EXPECT_TRUE(log.Entries().empty());

    // Eight characters are one too many. A refusal restores the default; it neither keeps the
    // value set before nor cuts the new one.
    EXPECT_FALSE(GanzDetection::SetDiscoveryAccount("account8"));
    EXPECT_FALSE(GanzDetection::SetDiscoveryPassword("password9"));
    EXPECT_EQ(GanzDetection::DiscoveryAccount(), "Walnut_");
    EXPECT_EQ(GanzDetection::DiscoveryPassword(), "Plumb__");
    ASSERT_EQ(log.Entries().size(), 2u) << log.Dump();
    // The log entry may say that a value was refused but must not contain the value itself.
    for (const auto& entry : log.Entries()) {
        EXPECT_EQ(entry.level, 50);
        EXPECT_EQ(entry.text.find("account8"), std::string::npos);
        EXPECT_EQ(entry.text.find("password9"), std::string::npos);
    }
    EXPECT_EQ(log.Count(50, "Ganz: discovery account longer than 7 characters refused; the "
                            "default is used."),
              1u);
    EXPECT_EQ(log.Count(50, "Ganz: discovery password longer than 7 characters refused; the "
                            "default is used."),
              1u);
}

// ---- ioimage

TEST(IoimageParser, EdgeCases)
{
    // A datagram is accepted when it begins with the 24 bytes of the marker, whatever follows. 23
    // bytes of it, or a difference in the last one, are refused.
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
    };
    Bytes lastByteDiffers = FromText("ioimage_unit_publish_msx");
    Bytes longest = FromText("ioimage_unit_publish_msg");
    longest.resize(16384, 'z');
    const Case cases[] = {
        {"marker only", FromText("ioimage_unit_publish_msg"), true},
        {"marker and more", FromText("ioimage_unit_publish_msg name=unit7"), true},
        {"23 bytes", FromText("ioimage_unit_publish_ms"), false},
        {"last marker byte differs", lastByteDiffers, false},
        {"empty", Bytes(), false},
        {"receive buffer full", longest, true},
        {"maximum size without marker", Bytes(kMaxDatagram, 'i'), false},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(&IoimageDetection::ParseReply, c.bytes,
                               quillon::ipaddress(192, 0, 2, 10));
        EXPECT_EQ(p.accepted, c.accepted) << c.what;
        if (p.accepted) {
            // The key is the sender's address as raw octets with dots between, seven bytes in all;
            // name and MAC stay empty because the announcement is not read for them.
            EXPECT_EQ(p.key, std::string("\xc0.\x00.\x02.\x0a", 7));
            EXPECT_EQ(p.record.name, "");
            EXPECT_EQ(p.record.mac, "");
        }
    }
}

// ---- Helpers of the base

TEST(UdpDetectionHelpers, MacTextAndAddressKey)
{
    const uint8_t bytes[] = {0x00, 0x1a, 0xff, 0x3c};
    const quillon::DatagramView view(bytes, sizeof bytes);
    // Six bytes are read from the offset, and those beyond the end count as zero: four real bytes
    // here, then "0000". An offset wholly outside gives twelve zeros.
    EXPECT_EQ(MacTextFromBytes(view, 0), "001AFF3C0000");
    EXPECT_EQ(MacTextFromBytes(view, 100), "000000000000");
    EXPECT_EQ(AddressKey(quillon::ipaddress(0, 0, 0, 0)), std::string("\0.\0.\0.\0", 7));
    // The octets go in as characters, not as decimal numbers: 65 to 68 are the codes of A to D.
    EXPECT_EQ(AddressKey(quillon::ipaddress(65, 66, 67, 68)), "A.B.C.D");
}

// The vendor parsers read at fixed offsets, and this rule is what lets them do so on a datagram of
// any length.
TEST(DatagramView, ReadsBeyondTheEndAreZero)
{
    const uint8_t bytes[] = {'a', 'b', 0, 'c', 0x12, 0x34};
    const quillon::DatagramView view(bytes, sizeof bytes);
    EXPECT_EQ(view.Byte(5), 0x34);
    EXPECT_EQ(view.Byte(6), 0);
    // The largest possible index; a bounds check that added to it first would wrap round and let
    // it through.
    EXPECT_EQ(view.Byte(static_cast<std::size_t>(-1)), 0);
    EXPECT_EQ(view.BigEndian16(4), 0x1234);
    // Half inside: the last byte, 0x34, is the high half and the missing one reads as 0.
    EXPECT_EQ(view.BigEndian16(5), 0x3400);
    EXPECT_EQ(view.Text(0), "ab");
    // With no NUL after offset 3, the text ends with the data.
    EXPECT_EQ(view.Text(3), std::string("c\x12\x34"));
    EXPECT_EQ(view.Text(6), "");
    EXPECT_EQ(view.Text(1000), "");
    // The length counts and the NUL is compared like any other byte, so "ab" with 3 matches the
    // zero at offset 2, while "abc" does not.
    EXPECT_TRUE(view.StartsWith("ab", 3));
    EXPECT_FALSE(view.StartsWith("abc", 3));
    // The first six bytes match, but seven are asked for and the view holds six.
    EXPECT_FALSE(view.StartsWith("ab\0c\x12\x34\x56", 7));
    const quillon::DatagramView empty(nullptr, 0);
    EXPECT_EQ(empty.Byte(0), 0);
    EXPECT_EQ(empty.Text(0), "");
    EXPECT_TRUE(empty.StartsWith("", 0));
}

// ---- Random datagrams through every parser

TEST(VendorParsers, RandomDatagramsAreHandledSafely)
{
    struct Target {
        const char* name;
        Parser parser;
        // A prefix that gets random bytes past the first acceptance test.
        std::string prefix;
        // The one length at which the parser may accept; 0 where it takes varying lengths.
        std::size_t exactLength;
    };
    const Target targets[] = {
        {"ACTi", &ActiDetection::ParseReply, "", 268},
        {"Arecont", &ArecontDetection::ParseReply, "", 0},
        {"Canon", &CanonDetection::ParseReply, "HTTPU 200 OK\r\n", 0},
        {"Ganz", &GanzDetection::ParseReply, "", kGanzLength},
        {"ioimage", &IoimageDetection::ParseReply, "ioimage_unit_publish_msg", 0},
    };
    // A fixed seed makes each run send the same datagrams, so a failure can be repeated.
    std::mt19937 random(20240601);
    // Characters that the text protocols react to: line ends, separators and letters of their
    // field names. The length is given so that the NUL at the end is kept as the fifteenth.
    const std::string alphabet(" \r\n/:STERVH0aA\0", 15);
    for (const auto& target : targets) {
        for (int round = 0; round < 3000; ++round) {
            std::size_t length = random() % 1500;
            // Random lengths from 0 to 1499 would rarely hit the exact one, so every third round
            // uses it for the parsers that demand it.
            if (round % 3 == 0 && target.exactLength != 0) {
                length = target.exactLength;
            }
            Bytes bytes(length);
            const bool textual = round % 2 == 0;
            for (auto& b : bytes) {
                b = textual ? static_cast<uint8_t>(alphabet[random() % alphabet.size()])
                            : static_cast<uint8_t>(random());
            }
            // These are odd rounds, so the prefix is followed by binary bytes and not by the
            // textual alphabet. Put lengthens a datagram that is shorter than the prefix.
            if (round % 4 == 1 && !target.prefix.empty()) {
                Put(bytes, 0, target.prefix);
            }
            const Parsed p = Parse(target.parser, bytes);
            if (p.accepted && target.exactLength != 0) {
                EXPECT_EQ(bytes.size(), target.exactLength) << target.name;
            }
            if (p.accepted) {
                // A text longer than the whole datagram would have to come from outside it.
                EXPECT_LE(p.record.name.size(), bytes.size()) << target.name;
                EXPECT_LE(p.record.model.size(), bytes.size()) << target.name;
            }
        }
    }
}

}  // namespace
