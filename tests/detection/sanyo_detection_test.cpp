// The Sanyo request and reply parser, fed datagrams directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detection/vendors/sanyo_detection.h"
#include "detection_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Parsed = qtest::ParsedReply;

Parsed Parse(const Bytes& bytes)
{
    return qtest::ParseReplyWith(&SanyoDetection::ParseReply, bytes);
}

void Put16(Bytes& bytes, std::size_t offset, std::size_t value)
{
    bytes[offset] = static_cast<uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<uint8_t>(value);
}

struct Block {
    std::string firmware = "1.02";
    std::string name = "stairs";
    std::string model = "VCC-HD2300";
    int sizeError = 0;
    uint16_t count = 2;
    uint16_t kind = 0xC9;
};

Bytes SanyoReply(const Block& block = Block())
{
    Bytes reply(512, 0);
    const uint8_t mac[] = {0x08, 0x00, 0x7B, 0x11, 0x22, 0x33};
    std::copy(mac, mac + 6, reply.begin() + 2);
    Put16(reply, 10, block.count);
    Put16(reply, 46, block.kind);
    std::size_t at = 53;
    std::size_t size = 13;
    for (const std::string* text : {&block.firmware, &block.name, &block.model}) {
        Put16(reply, at, text->size());
        std::copy(text->begin(), text->end(), reply.begin() + static_cast<long>(at) + 2);
        at += 2 + text->size();
        size += text->size();
    }
    Put16(reply, 44, static_cast<std::size_t>(static_cast<int>(size) + block.sizeError));
    return reply;
}

TEST(SanyoParser, ReadsMacAndInformationBlock)
{
    const Parsed p = Parse(SanyoReply());
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.mac, "08007B112233");
    EXPECT_EQ(p.key, "08007B112233");
    EXPECT_EQ(p.record.firmware, "1.02");
    EXPECT_EQ(p.record.name, "stairs");
    EXPECT_EQ(p.record.model, "VCC-HD2300");
    EXPECT_EQ(p.record.oem, "");
}

TEST(SanyoParser, OnlyTheBlockWithTheCameraPrefixIsAReply)
{
    Bytes shorter = SanyoReply();
    shorter.pop_back();
    Bytes longer = SanyoReply();
    longer.push_back(0);
    Bytes otherPrefix = SanyoReply();
    otherPrefix[4] = 0x7C;
    const std::string request = SanyoDetection::BuildRequest();
    const Bytes cases[] = {shorter, longer, otherPrefix, Bytes(request.begin(), request.end()),
                           Bytes(), Bytes(65535, 0)};
    for (const auto& bytes : cases) {
        EXPECT_FALSE(Parse(bytes).accepted) << bytes.size();
    }
}

TEST(SanyoParser, ABlockThatDoesNotAddUpStillFilesTheCamera)
{
    struct Case {
        const char* what;
        Block block;
    };
    Block sizeLow;
    sizeLow.sizeError = -1;
    Block sizeHigh;
    sizeHigh.sizeError = 1;
    Block sizeZero;
    sizeZero.sizeError = -(4 + 6 + 10 + 13);
    Block oneEntry;
    oneEntry.count = 1;
    Block otherKind;
    otherKind.kind = 0xCA;
    const Case cases[] = {
        {"size one short", sizeLow},   {"size one over", sizeHigh}, {"size 0", sizeZero},
        {"count 1", oneEntry},         {"another block", otherKind},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(SanyoReply(c.block));
        ASSERT_TRUE(p.accepted) << c.what;
        EXPECT_EQ(p.record.mac, "08007B112233") << c.what;
        EXPECT_EQ(p.record.firmware, "") << c.what;
        EXPECT_EQ(p.record.name, "") << c.what;
        EXPECT_EQ(p.record.model, "") << c.what;
    }
    Block empty;
    empty.firmware = empty.name = empty.model = "";
    const Parsed p = Parse(SanyoReply(empty));
    ASSERT_TRUE(p.accepted);
    EXPECT_EQ(p.record.name, "");
}

TEST(SanyoRequest, IsTheFixedBlock)
{
    const std::string request = SanyoDetection::BuildRequest();
    std::string expected(512, '\0');
    expected.replace(0, 8, "\x40\x31\xFF\xFF\xFF\xFF\xFF\xFF");
    expected[9] = 1;
    expected[11] = 2;
    expected[13] = 1;
    expected[15] = 1;
    expected[33] = 1;
    EXPECT_EQ(request, expected);
}

}  // namespace
