// The Panasonic reply parser, fed datagrams directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/vendors/panasonic_detection.h"
#include "detection_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Parsed = qtest::ParsedReply;

Parsed Parse(const Bytes& bytes)
{
    return qtest::ParseReplyWith(&PanasonicDetection::ParseReply, bytes);
}

Bytes Header()
{
    Bytes reply(48, 0);
    const uint8_t mac[] = {0x00, 0x80, 0x45, 0x0A, 0x0B, 0x0C};
    std::copy(mac, mac + 6, reply.begin() + 6);
    return reply;
}

void Record(Bytes& reply, uint16_t type, const std::string& value)
{
    reply.insert(reply.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                               static_cast<uint8_t>(value.size() >> 8),
                               static_cast<uint8_t>(value.size())});
    reply.insert(reply.end(), value.begin(), value.end());
}

// The stated end of the records: the datagram's length unless given.
Bytes WithEnd(Bytes reply, int end = -1)
{
    const std::size_t value = end < 0 ? reply.size() : static_cast<std::size_t>(end);
    reply[2] = static_cast<uint8_t>(value >> 8);
    reply[3] = static_cast<uint8_t>(value);
    return reply;
}

TEST(PanasonicParser, ReadsMacAndModel)
{
    Bytes reply = Header();
    Record(reply, 0x00A0, std::string("hall") + '\0');
    Record(reply, 0x00A8, std::string("WV-S1131") + '\0');
    const Parsed p = Parse(WithEnd(reply));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "0080450A0B0C");
    EXPECT_EQ(p.key, "0080450A0B0C");
    EXPECT_EQ(p.record.model, "WV-S1131");
    EXPECT_EQ(p.record.oem, "Panasonic/i-PRO");
    EXPECT_EQ(p.record.name, "");
    EXPECT_EQ(p.record.firmware, "");
}

TEST(PanasonicParser, RecordWalk)
{
    struct Case {
        const char* what;
        Bytes bytes;
        const char* model;
    };
    const std::string model = std::string("WV-S1131") + '\0';
    Bytes plain = Header();
    Record(plain, 0x00A8, model);
    Bytes two = Header();
    Record(two, 0x0001, "abc");
    Record(two, 0x00A8, std::string("first") + '\0');
    Record(two, 0x00A8, std::string("second") + '\0');
    Bytes wideType = Header();
    Record(wideType, 0x01A8, model);
    Bytes afterEnd = Header();
    Record(afterEnd, 0x0001, "abc");
    const std::size_t secondRecord = afterEnd.size();
    Record(afterEnd, 0x00A8, model);
    Bytes longSkip = Header();
    Record(longSkip, 0x0001, std::string(300, 'x'));
    Record(longSkip, 0x00A8, model);
    // Zero-length records that never name the model, up to a stated end far past the datagram.
    Bytes empties = Header();
    for (int i = 0; i < 100; ++i) {
        Record(empties, 0x0002, "");
    }
    const Case cases[] = {
        {"one record", WithEnd(plain), "WV-S1131"},
        {"the first model record ends the walk", WithEnd(two), "first"},
        {"stated end 48", WithEnd(plain, 48), ""},
        {"stated end 0", WithEnd(plain, 0), ""},
        {"stated end 49", WithEnd(plain, 49), "WV-S1131"},
        {"no model record", WithEnd(wideType), ""},
        {"model record at the stated end", WithEnd(afterEnd, static_cast<int>(secondRecord)), ""},
        {"model record just before it",
         WithEnd(afterEnd, static_cast<int>(secondRecord) + 1), "WV-S1131"},
        {"a 300-byte value skipped", WithEnd(longSkip), "WV-S1131"},
        {"stated end past the datagram", WithEnd(empties, 65535), ""},
        {"the model record's value past the datagram", WithEnd(Header(), 60), ""},
        {"own probe", Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x0D}, ""},
        {"empty", Bytes(), ""},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.bytes);
        EXPECT_EQ(p.accepted, c.model[0] != '\0') << c.what;
        EXPECT_EQ(p.record.model, c.model) << c.what;
    }
}

}  // namespace
