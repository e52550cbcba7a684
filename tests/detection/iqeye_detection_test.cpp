// The IQeye reply parser, fed datagrams directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/vendors/iqeye_detection.h"
#include "detection_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Parsed = qtest::ParsedReply;

// The sender can be given because the address record only matters when the sender has no address.
Parsed Parse(const Bytes& bytes, const quillon::ipaddress& sender = qtest::kReplySender)
{
    return qtest::ParseReplyWith(&IQEyeDetection::ParseReply, bytes, sender);
}

// The fixed 28 bytes before the first record, with the MAC at bytes 6 to 11.
Bytes Header()
{
    Bytes reply(28, 0);
    const uint8_t mac[] = {0x00, 0x50, 0x1A, 0x01, 0x02, 0x03};
    std::copy(mac, mac + 6, reply.begin() + 6);
    return reply;
}

// A record is its type, two bytes the parser passes over, a length byte and the value. The length
// has to fit one byte, so a value may have at most 255 bytes.
void Record(Bytes& reply, uint8_t type, const Bytes& value)
{
    reply.insert(reply.end(), {type, 0xEE, 0xEE, static_cast<uint8_t>(value.size())});
    reply.insert(reply.end(), value.begin(), value.end());
}

// The closing NUL is part of the value and of its length: "porch" makes a record of length 6.
Bytes Text(const std::string& text)
{
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

// Only lengthens, with zeros, up to the 68 bytes a reply needs. After a bare header these are 40
// zero bytes, which the walk takes as ten empty records of type 0, so a record appended behind
// them is still found.
Bytes Padded(Bytes reply, std::size_t length = 68)
{
    if (reply.size() < length) {
        reply.resize(length, 0);
    }
    return reply;
}

TEST(IQEyeParser, ReadsMacAndRecords)
{
    Bytes reply = Header();
    Record(reply, 4, Text("porch"));
    // Type 3 is none of the fields read, so its text must not turn up anywhere while the walk goes
    // on behind it.
    Record(reply, 3, Text("skipped"));
    Record(reply, 7, Text("IQ042S"));
    Record(reply, 10, Text("3.4/2"));
    const Parsed p = Parse(Padded(reply));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "00501A010203");
    EXPECT_EQ(p.key, "00501A010203");
    EXPECT_EQ(p.record.name, "porch");
    EXPECT_EQ(p.record.model, "IQ042S");
    EXPECT_EQ(p.record.firmware, "3.4/2");
    EXPECT_EQ(p.record.oem, "");
    EXPECT_EQ(p.record.ip, quillon::ipaddress(192, 0, 2, 10));
}

TEST(IQEyeParser, LengthAndRecordWalk)
{
    struct Case {
        const char* what;
        Bytes bytes;
        bool accepted;
        const char* name;
    };
    Bytes short67 = Padded(Header(), 67);
    Bytes skip200 = Header();
    // A name record inside the skipped value is not a record.
    Bytes value200(200, 'v');
    // Read as a record, these bytes would be a name "x" of length 2. A length of 200 also shows
    // that the byte is taken as unsigned; as a signed one it would be -56.
    value200[0] = 4;
    value200[3] = 2;
    value200[4] = 'x';
    value200[5] = 0;
    Record(skip200, 9, value200);
    Record(skip200, 4, Text("after"));
    Bytes later = Header();
    Record(later, 4, Text("first"));
    Record(later, 4, Text("second"));
    // The last record's length byte is the datagram's last byte: still read, its text empty.
    Bytes lastByte = Padded(Header());
    Record(lastByte, 4, Text("early"));
    // The length byte claims 9 bytes and none follow. The record still counts as a later name, so
    // its empty text replaces "early".
    lastByte.insert(lastByte.end(), {4, 0, 0, 9});
    // One byte shorter: no record there.
    Bytes cut = Padded(Header());
    Record(cut, 4, Text("early"));
    // Without its length byte the record is not read, and "early" stands.
    cut.insert(cut.end(), {4, 0, 0});
    Bytes probe = {0x01, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00};
    const Case cases[] = {
        {"67 bytes", short67, false, ""},
        {"68 bytes", Padded(Header()), true, ""},
        {"own probe", probe, false, ""},
        {"length byte 200 moves the walk 204 bytes", Padded(skip200), true, "after"},
        {"a later record of a type wins", Padded(later), true, "second"},
        {"length byte last in the datagram", lastByte, true, ""},
        {"length byte past the datagram", cut, true, "early"},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.bytes);
        EXPECT_EQ(p.accepted, c.accepted) << c.what;
        EXPECT_EQ(p.record.name, c.name) << c.what;
    }
}

// Unlike the text records, where the last one wins, the first address stays: once it is taken, the
// camera has an address. A value counts only if it is exactly four bytes long.
TEST(IQEyeParser, TheAddressRecordCountsOnlyForACameraWithoutOne)
{
    struct Case {
        const char* what;
        quillon::ipaddress sender;
        std::vector<Bytes> addresses;
        quillon::ipaddress ip;
    };
    const quillon::ipaddress none;
    const Case cases[] = {
        {"from an address", quillon::ipaddress(192, 0, 2, 10), {{198, 51, 100, 7}},
         quillon::ipaddress(192, 0, 2, 10)},
        {"from 0.0.0.0", none, {{198, 51, 100, 7}}, quillon::ipaddress(198, 51, 100, 7)},
        {"the first one counts", none, {{198, 51, 100, 7}, {198, 51, 100, 8}},
         quillon::ipaddress(198, 51, 100, 7)},
        {"five bytes are no address", none, {{198, 51, 100, 7, 1}}, none},
        {"three bytes are no address", none, {{198, 51, 100}}, none},
    };
    for (const auto& c : cases) {
        Bytes reply = Header();
        for (const auto& address : c.addresses) {
            Record(reply, 1, address);
        }
        const Parsed p = Parse(Padded(reply), c.sender);
        ASSERT_TRUE(p.accepted) << c.what;
        EXPECT_EQ(p.record.ip, c.ip) << c.what;
    }
}

}  // namespace
