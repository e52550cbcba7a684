// Replies built to hurt the Hikvision and Samsung parsers. Run under ASan and UBSan, a case
// that reads outside its datagram, overflows or recurses without bound fails there.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "detection/vendors/hikvision_detection.h"
#include "detection/vendors/samsung_detection.h"

namespace {

using Parser = bool (*)(const quillon::DatagramView&, CameraRecord&, std::string*);

// The largest value that the 16-bit length field of UDP can hold.
constexpr std::size_t kMaxDatagram = 65535;

std::string Repeat(const std::string& part, std::size_t times)
{
    std::string text;
    text.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

// Opening tags up to the largest datagram.
std::string NestedToTheEnd(const std::string& tag)
{
    // The division keeps whole tags only. The three characters of <a> fit 21845 times and fill the
    // limit exactly; a nine-character tag fits 7281 times and ends six bytes short.
    std::string text = Repeat(tag, kMaxDatagram / tag.size());
    return text.substr(0, kMaxDatagram);
}

// The MAC stands before the nesting as a direct child of the root, so an accepted reply must yield
// it. Every tag is closed, which leaves the depth as the only ground for refusal.
std::string Nested(std::size_t depth, const std::string& inside = "")
{
    return "<R><MAC>m</MAC>" + Repeat("<a>", depth) + inside + Repeat("</a>", depth) + "</R>";
}

// Starts from a message of NUL bytes, so each text written into it is followed by NULs unless it
// reaches the next one. The model is written last and overwrites an address running past offset
// 109, so the case with the longest address passes an empty model. The final cut undoes any growth
// past the message length.
std::string SamsungReply(const std::string& address, const std::string& model = "XNV")
{
    std::string reply(DetectSamsung::kMessageLength, '\0');
    // The one-byte case carries this same value, so it is refused for its length and not for its
    // first byte.
    reply[0] = 0x0B;
    reply.replace(19, 1, "m");
    reply.replace(37, address.size(), address);
    reply.replace(109, model.size(), model);
    return reply.substr(0, DetectSamsung::kMessageLength);
}

struct HostileCase {
    const char* what;
    Parser parser;
    std::string datagram;
    bool accepted;
    // What an accepted record must hold.
    std::function<void(const CameraRecord&)> check;
};

const Parser kHikvision = &HikvisionDetection::ParseReply;
const Parser kSamsung = &DetectSamsung::ParseReply;

std::vector<HostileCase> Cases()
{
    // The expected address is captured by value because the check runs long after this call has
    // returned.
    const auto address = [](quillon::ipaddress expected) {
        return [expected](const CameraRecord& record) { EXPECT_EQ(record.ip, expected); };
    };
    // Each address word keeps its low eight bits: 256 gives 0, 257 gives 1, -1 gives 255 and 1000,
    // which is 3 * 256 + 232, gives 232. Words too large for any integer must end as 255 or, when
    // negative, 0. The 18 taken off the long MAC text are its surrounding tags, so that reply is
    // exactly kMaxDatagram bytes.
    return {
        // tinyxml2 refuses nesting at its depth limit, so neither its parse nor the freeing
        // of its tree recurses deeper.
        {"Hikvision: opening tags to the end of the largest datagram", kHikvision,
         NestedToTheEnd("<a>"), false, nullptr},
        {"Hikvision: one-letter tags with attributes to the end", kHikvision,
         NestedToTheEnd("<a b='c'>"), false, nullptr},
        {"Hikvision: deep nesting closed again", kHikvision, Nested(10000), false, nullptr},
        {"Hikvision: deep nesting holding comments and CDATA", kHikvision,
         Nested(5000, "<!-- x --><![CDATA[<a>]]>"), false, nullptr},
        {"Hikvision: nesting below the limit", kHikvision, Nested(90), true,
         [](const CameraRecord& record) { EXPECT_EQ(record.mac, "m"); }},
        {"Hikvision: a MAC text filling the largest datagram", kHikvision,
         "<R><MAC>" + std::string(kMaxDatagram - 18, 'x') + "</MAC></R>", true,
         [](const CameraRecord& record) { EXPECT_EQ(record.mac.size(), kMaxDatagram - 18); }},
        {"Hikvision: a text running to the end unclosed", kHikvision,
         "<R><MAC>" + std::string(kMaxDatagram - 8, 'x'), false, nullptr},
        {"Hikvision: character references beyond Unicode and to NUL", kHikvision,
         "<R><MAC>&#x110000;&#99999999999;&#0;tail</MAC></R>", true,
         [](const CameraRecord& record) {
             // The reply is accepted, but neither a NUL nor the text behind the bad references may
             // reach the record.
             EXPECT_EQ(record.mac.find('\0'), std::string::npos);
             EXPECT_EQ(record.mac.find("tail"), std::string::npos);
         }},
        {"Hikvision: one byte", kHikvision, "<", false, nullptr},
        {"Samsung: address words beyond 255 keep their low eight bits", kSamsung,
         SamsungReply("256.257.-1.1000"), true, address(quillon::ipaddress(0, 1, 255, 232))},
        {"Samsung: address words beyond every integer type", kSamsung,
         SamsungReply("99999999999999999999.-99999999999999999999.4294967296.4294967551"), true,
         address(quillon::ipaddress(255, 0, 0, 255))},
        {"Samsung: an address text running to the end of the datagram", kSamsung,
         SamsungReply(std::string(DetectSamsung::kMessageLength - 37, '9'), ""), true,
         address(quillon::ipaddress(255, 0, 0, 0))},
        {"Samsung: one byte", kSamsung, std::string(1, '\x0B'), false, nullptr},
    };
}

TEST(HikvisionSamsungHostileReplies, AreHandledSafely)
{
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.what);
        // Record and key are new for each case, so nothing an earlier reply left behind can
        // satisfy a check.
        CameraRecord record;
        std::string key;
        // The length is passed along with the pointer, so NUL bytes inside a reply do not shorten
        // it.
        const quillon::DatagramView datagram(reinterpret_cast<const uint8_t*>(c.datagram.data()),
                                             c.datagram.size());
        ASSERT_EQ(c.parser(datagram, record, &key), c.accepted);
        if (c.accepted && c.check) {
            c.check(record);
        }
    }
}

}  // namespace
