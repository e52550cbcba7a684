// The Samsung request and the reading of its fixed-size replies.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "detection/vendors/samsung_detection.h"
#include "detection_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kLength = DetectSamsung::kMessageLength;

void Put(Bytes& bytes, std::size_t offset, const std::string& text)
{
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

Bytes Reply(const std::string& mac, const std::string& address, const std::string& model)
{
    Bytes reply(kLength, 0);
    reply[0] = 0x0B;
    Put(reply, 1, "0f1e2d3c-4b5a-6978");
    Put(reply, 19, mac);
    Put(reply, 37, address);
    Put(reply, 109, model);
    return reply;
}

using Parsed = qtest::ParsedReply;

Parsed Parse(const Bytes& bytes)
{
    return qtest::ParseReplyWith(&DetectSamsung::ParseReply, bytes,
                                 quillon::ipaddress(192, 0, 2, 70));
}

TEST(SamsungRequest, IsTheCodeAndTheGuidsFirstGroups)
{
    DetectSamsung detector(qtest::TestOwner());
    EXPECT_EQ(Bytes(detector.probe, detector.probe + kLength), Bytes(kLength, 0));
    // Without an adapter nothing is opened or sent, but the request is built.
    ASSERT_TRUE(detector.SendProbe());
    EXPECT_TRUE(detector.sockets.empty());
    const Bytes probe(detector.probe, detector.probe + kLength);
    EXPECT_EQ(probe[0], 0x01);
    const std::string id(probe.begin() + 1, probe.begin() + 19);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 8 || i == 13) {
            EXPECT_EQ(id[i], '-') << id;
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) &&
                        !std::isupper(static_cast<unsigned char>(id[i])))
                << id;
        }
    }
    EXPECT_EQ(Bytes(probe.begin() + 19, probe.end()), Bytes(kLength - 19, 0));
    ASSERT_TRUE(detector.SendProbe());
    EXPECT_NE(std::string(detector.probe + 1, detector.probe + 19), id) << "a new id per probe";
}

TEST(SamsungParser, ReadsMacAddressTextAndModel)
{
    const Parsed p = Parse(Reply("00:09:18:01:02:03", "198.51.100.77", "XNV-6080"));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "00:09:18:01:02:03");
    EXPECT_EQ(p.key, "00:09:18:01:02:03");
    EXPECT_EQ(p.record.ip, quillon::ipaddress(198, 51, 100, 77));
    EXPECT_EQ(p.record.model, "XNV-6080");
    EXPECT_EQ(p.record.oem, "Hanwha Vision");
    EXPECT_EQ(p.record.name, "");
    EXPECT_EQ(p.record.firmware, "");
    EXPECT_EQ(p.record.ipText, "");
}

TEST(SamsungParser, OnlyTheExactLengthAndCodeAreAReply)
{
    struct Case {
        const char* what;
        std::size_t length;
        uint8_t code;
        bool accepted;
    };
    const Case cases[] = {
        {"262 bytes", kLength, 0x0B, true},
        {"261 bytes", kLength - 1, 0x0B, false},
        {"263 bytes", kLength + 1, 0x0B, false},
        {"the request's code", kLength, 0x01, false},
        {"code 0", kLength, 0x00, false},
        {"one byte", 1, 0x0B, false},
        {"maximum size", 65535, 0x0B, false},
    };
    for (const auto& c : cases) {
        Bytes reply = Reply("m", "192.0.2.70", "XNV");
        reply.resize(c.length, 0);
        reply[0] = c.code;
        EXPECT_EQ(Parse(reply).accepted, c.accepted) << c.what;
    }
}

TEST(SamsungParser, AddressWords)
{
    struct Case {
        const char* text;
        quillon::ipaddress address;
    };
    const Case cases[] = {
        {"192.0.2.70", quillon::ipaddress(192, 0, 2, 70)},
        {"192.0.2", quillon::ipaddress(192, 0, 2, 0)},
        {"", quillon::ipaddress(0, 0, 0, 0)},
        {"192.0.2.70.99", quillon::ipaddress(192, 0, 2, 70)},
        {"192..0.2.70", quillon::ipaddress(192, 0, 2, 70)},
        {"12ab.3x.y.4", quillon::ipaddress(12, 3, 0, 4)},
        {"192 0 2 70", quillon::ipaddress(192, 0, 2, 70)},
        {"+1.-0.007.2", quillon::ipaddress(1, 0, 7, 2)},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(Reply("m", c.text, "XNV"));
        ASSERT_TRUE(p.accepted) << c.text;
        EXPECT_EQ(p.record.ip, c.address) << c.text;
    }
}

TEST(SamsungParser, FieldsStopAtTheirWidth)
{
    // Eighteen MAC characters run straight into the address text; ten model characters
    // fill the model field.
    Bytes reply = Reply("00091801020300091A", "192.0.2.70", "ABCDEFGHIJ");
    Put(reply, 119, "KLMN");
    const Parsed p = Parse(reply);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "00091801020300091A");
    EXPECT_EQ(p.key, "00091801020300091A");
    EXPECT_EQ(p.record.model, "ABCDEFGHIJ");
    // The address text ends at its own NUL, whatever follows.
    EXPECT_EQ(p.record.ip, quillon::ipaddress(192, 0, 2, 70));
}

TEST(SamsungParser, EncoderWordAnywhereInTheModelField)
{
    struct Case {
        const char* what;
        std::string field;
        const char* oem;
    };
    const Case cases[] = {
        {"upper case", "SPE-KOLX4", "Kolm HD encoder"},
        {"lower case", "kolx", "Kolm HD encoder"},
        {"after the text's NUL", std::string("XNV\0kolx", 8), "Kolm HD encoder"},
        {"ending at the field's end", "XNV-8-kolx", "Kolm HD encoder"},
        {"running past the field's end", "XNV-800kolx", "Hanwha Vision"},
        {"empty", "", "Hanwha Vision"},
        {"other model", "XNO-L6020R", "Hanwha Vision"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(Reply("m", "192.0.2.70", c.field));
        ASSERT_TRUE(p.accepted) << c.what;
        EXPECT_EQ(p.record.oem, c.oem) << c.what;
    }
}

}  // namespace
