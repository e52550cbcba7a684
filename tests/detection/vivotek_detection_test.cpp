// The Vivotek probe id and reply parser, fed datagrams directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "detection/vendors/vivotek_detection.h"
#include "detection_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Parsed = qtest::ParsedReply;

Parsed Parse(const Bytes& bytes, const quillon::ipaddress& sender = qtest::kReplySender)
{
    return qtest::ParseReplyWith(&VivotekDetection::ParseReply, bytes, sender);
}

Bytes Answer()
{
    return {0x02, 0x11, 0x22, 0x33, 0x44};
}

void Record(Bytes& reply, uint8_t type, const Bytes& value)
{
    reply.push_back(type);
    reply.push_back(static_cast<uint8_t>(value.size()));
    reply.insert(reply.end(), value.begin(), value.end());
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

TEST(VivotekParser, ReadsTheRecords)
{
    Bytes reply = Answer();
    Record(reply, 1, Text("0100a"));
    reply.insert(reply.end(), {4, 0xFF});
    Record(reply, 2, {0x00, 0x02, 0xD1, 0x0A, 0x0B, 0x0C});
    Record(reply, 7, Text("skipped"));
    Record(reply, 9, Text("IP8132"));
    const Parsed p = Parse(reply);
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "0002D10A0B0C");
    EXPECT_EQ(p.key, "0002D10A0B0C");
    EXPECT_EQ(p.record.firmware, "0100a");
    EXPECT_EQ(p.record.model, "IP8132");
    EXPECT_EQ(p.record.name, "");
    EXPECT_EQ(p.record.ip, quillon::ipaddress(192, 0, 2, 10));
}

TEST(VivotekParser, EdgeCases)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
        const char* mac;
        const char* firmware;
    };
    Bytes nul = Answer();
    Record(nul, 1, {'1', '.', '0', 0, 'x', 'y'});
    Bytes mac5 = Answer();
    Record(mac5, 2, {1, 2, 3, 4, 5});
    Record(mac5, 1, Text("after"));
    Bytes mac7 = Answer();
    Record(mac7, 2, {1, 2, 3, 4, 5, 6, 7});
    Bytes later = Answer();
    Record(later, 2, {1, 2, 3, 4, 5, 6});
    Record(later, 2, {1, 2, 3, 4, 5});
    Record(later, 1, Text("first"));
    Record(later, 1, Text("second"));
    // A two-byte record whose second byte would skip the firmware were it a length.
    Bytes shortRecord = Answer();
    shortRecord.insert(shortRecord.end(), {4, 200});
    Record(shortRecord, 1, Text("fw"));
    Bytes seven = Answer();
    seven.insert(seven.end(), {1, 0});
    Bytes eight = Answer();
    eight.insert(eight.end(), {1, 1, 'A'});
    // The last record's value would begin at the datagram's end.
    Bytes valueAtEnd = Answer();
    Record(valueAtEnd, 1, Text("fw"));
    valueAtEnd.insert(valueAtEnd.end(), {1, 9});
    Bytes lengthPastEnd = Answer();
    Record(lengthPastEnd, 1, Text("fw"));
    lengthPastEnd.insert(lengthPastEnd.end(), {1, 200, 'z'});
    Bytes probe = {0x01, 0x11, 0x22, 0x33, 0x44};
    const Case cases[] = {
        {"text cut at its NUL", nul, true, "", "1.0"},
        {"MAC record of 5 bytes skipped by its length", mac5, true, "", "after"},
        {"MAC record of 7 bytes skipped", mac7, true, "", ""},
        {"a later record of a type wins, a bad MAC record changes nothing", later, true,
         "010203040506", "second"},
        {"the two-byte record", shortRecord, true, "", "fw"},
        {"7 bytes: no records", seven, true, "", ""},
        {"8 bytes: one record", eight, true, "", "A"},
        {"a record without a value byte is not read", valueAtEnd, true, "", "fw"},
        {"a length past the end", lengthPastEnd, true, "", "z"},
        {"the answer alone", Answer(), true, "", ""},
        {"own probe", probe, false, "", ""},
        {"empty", Bytes(), false, "", ""},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.bytes);
        EXPECT_EQ(p.accepted, c.accepted) << c.what;
        EXPECT_EQ(p.record.mac, c.mac) << c.what;
        EXPECT_EQ(p.key, c.mac) << c.what;
        EXPECT_EQ(p.record.firmware, c.firmware) << c.what;
    }
}

TEST(VivotekParser, TheAddressRecordCountsOnlyForACameraWithoutOne)
{
    Bytes reply = Answer();
    Record(reply, 3, {198, 51, 100, 7, 1});
    Record(reply, 3, {198, 51, 100, 8});
    Record(reply, 3, {198, 51, 100, 9});
    EXPECT_EQ(Parse(reply).record.ip, quillon::ipaddress(192, 0, 2, 10));
    EXPECT_EQ(Parse(reply, quillon::ipaddress()).record.ip, quillon::ipaddress(198, 51, 100, 8));
}

class ExposedVivotek : public VivotekDetection {
public:
    using VivotekDetection::AnswersOwnProbe;
    using VivotekDetection::VivotekDetection;
};

TEST(VivotekProbeId, IsTheWrappedProductOfThreeDraws)
{
    std::srand(7);
    uint64_t expected = 1;
    for (int i = 0; i < 3; ++i) {
        expected = (expected * static_cast<uint64_t>(std::rand())) % (uint64_t(1) << 32);
    }
    std::srand(7);
    const ExposedVivotek detector(qtest::TestOwner());
    EXPECT_EQ(detector.probeId, static_cast<uint32_t>(expected));
    // A second detector draws an id of its own.
    const ExposedVivotek other(qtest::TestOwner());
    EXPECT_NE(other.probeId, detector.probeId);

    const uint32_t id = detector.probeId;
    const Bytes echo = {0x02, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                        static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
    EXPECT_TRUE(detector.AnswersOwnProbe(quillon::DatagramView(echo.data(), echo.size())));
    for (std::size_t i = 1; i < 5; ++i) {
        Bytes wrong = echo;
        wrong[i] ^= 0x01;
        EXPECT_FALSE(detector.AnswersOwnProbe(quillon::DatagramView(wrong.data(), wrong.size())))
            << i;
    }
}

}  // namespace
