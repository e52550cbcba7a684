// The host reads and writes its blocks by byte offset, so the offsets are checked on the raw
// bytes: a field is set through the struct and looked for where the host expects it. On the
// 32-bit target these are the host's offsets; on a 64-bit build the widened ones, where a
// pointer takes 8 bytes aligned to 8 and the fields after it move.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "plugin/host_interface.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"

namespace {

constexpr bool kTarget32 = sizeof(void*) == 4;

// Little-endian value of width bytes at offset.
uint64_t At(const std::vector<uint8_t>& raw, std::size_t offset, std::size_t width)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(raw.at(offset + i)) << (8 * i);
    }
    return value;
}

template <typename Block>
std::vector<uint8_t> Bytes(const Block& block)
{
    std::vector<uint8_t> raw(sizeof block);
    std::memcpy(raw.data(), &block, sizeof block);
    return raw;
}

struct Field {
    const char* name;
    std::size_t offset32;
    std::size_t offset64;
    std::size_t width;  // a pointer's width is the build's
    uint64_t value;
};

// Sets one field of a zeroed block and finds exactly its value at its offset, and nothing
// anywhere else.
// Only the message's size is the host's; the other blocks are larger on the host's side
// than the fields the plug-in touches.
template <typename Block>
void CheckFields(const std::vector<Field>& fields,
                 const std::function<void(Block&, const Field&)>& set)
{
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        Block block;
        std::memset(&block, 0, sizeof block);
        set(block, f);
        const std::vector<uint8_t> raw = Bytes(block);
        const std::size_t offset = kTarget32 ? f.offset32 : f.offset64;
        EXPECT_EQ(At(raw, offset, f.width), f.value);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (i < offset || i >= offset + f.width) {
                ASSERT_EQ(raw[i], 0) << "byte " << i;
            }
        }
    }
}

const std::size_t kPointer = sizeof(void*);
const uint64_t kPointerValue = kTarget32 ? 0x11223344u : 0x1122334455667788u;

template <typename T>
T PointerValue()
{
    return reinterpret_cast<T>(static_cast<uintptr_t>(kPointerValue));
}

TEST(HostLayout, HostMessageOffsets)
{
    CheckFields<HostMessage>(
        {{"size", 0x00, 0x00, 4, 0xa1a2a3a4}, {"version", 0x04, 0x04, 4, 0xb1b2b3b4},
         {"payload length", 0x08, 0x08, 4, 0xc1c2c3c4},
         {"payload", 0x0c, 0x10, kPointer, kPointerValue},
         {"source", 0x10, 0x18, 4, 0xd1d2d3d4}, {"command", 0x18, 0x20, 4, 0xe1e2e3e4},
         {"type", 0x1c, 0x24, 4, 0xf1f2f3f4}, {"part size", 0x20, 0x28, 4, 0x01020304},
         {"part version", 0x24, 0x2c, 4, 0x05060708}, {"level", 0x28, 0x30, 4, 0x090a0b0c}},
        [](HostMessage& m, const Field& f) {
            const std::string name = f.name;
            const auto v = static_cast<uint32_t>(f.value);
            if (name == "size") m.size = v;
            if (name == "version") m.version = v;
            if (name == "payload length") m.payloadLength = v;
            if (name == "payload") m.payload = PointerValue<const void*>();
            if (name == "source") m.source = v;
            if (name == "command") m.command = v;
            if (name == "type") m.type = v;
            if (name == "part size") m.partSize = v;
            if (name == "part version") m.partVersion = v;
            if (name == "level") m.level = v;
        });
    EXPECT_EQ(sizeof(HostMessage), kTarget32 ? 184u : 192u);
    EXPECT_EQ(kHostMessageSize, sizeof(HostMessage));
    // The log part runs from 0x20 to the end of the block.
    EXPECT_EQ(kHostLogPartSize, 184u - 0x20u);
}

TEST(HostLayout, HostBlockOffsets)
{
    CheckFields<HostLoadParams>({{"callback", 0x0c, 0x10, kPointer, kPointerValue}},
                                [](HostLoadParams& p, const Field&) {
                                    p.callback = PointerValue<HostCallback>();
                                });
    CheckFields<HostLoadResult>(
        {{"module id", 0x08, 0x08, 4, 0x00170000}, {"load flags", 0x14, 0x14, 4, 0x02000010},
         {"interface version", 0x36, 0x36, 2, 0x0101}},
        [](HostLoadResult& r, const Field& f) {
            const std::string name = f.name;
            if (name == "module id") r.moduleId = static_cast<uint32_t>(f.value);
            if (name == "load flags") r.loadFlags = static_cast<uint32_t>(f.value);
            if (name == "interface version") r.interfaceVersion = static_cast<uint16_t>(f.value);
        });
    CheckFields<HostWriteParams>(
        {{"length", 0x10, 0x10, 4, 0xa1a2a3a4}, {"payload", 0x14, 0x18, kPointer, kPointerValue},
         {"source", 0x18, 0x20, 4, 0xb1b2b3b4}},
        [](HostWriteParams& p, const Field& f) {
            const std::string name = f.name;
            if (name == "length") p.length = static_cast<uint32_t>(f.value);
            if (name == "payload") p.payload = PointerValue<const char*>();
            if (name == "source") p.source = static_cast<uint32_t>(f.value);
        });
    CheckFields<HostWriteResult>({{"queued", 0x14, 0x14, 4, 1}},
                                 [](HostWriteResult& r, const Field& f) {
                                     r.queued = static_cast<uint32_t>(f.value);
                                 });
    CheckFields<HostIoctlParams>(
        {{"code", 0x08, 0x08, 4, 2}, {"length", 0x14, 0x14, 4, 0xa1a2a3a4},
         {"payload", 0x18, 0x18, kPointer, kPointerValue}},
        [](HostIoctlParams& p, const Field& f) {
            const std::string name = f.name;
            if (name == "code") p.code = static_cast<uint32_t>(f.value);
            if (name == "length") p.length = static_cast<uint32_t>(f.value);
            if (name == "payload") p.payload = PointerValue<const char*>();
        });
    CheckFields<HostIoctlResult>({{"queued", 0x10, 0x10, 4, 1}},
                                 [](HostIoctlResult& r, const Field& f) {
                                     r.queued = static_cast<uint32_t>(f.value);
                                 });
}

// The blocks the plug-in itself hands to the host, byte for byte.
std::vector<std::vector<uint8_t>> g_blocks;

extern "C" int KeepBlock(HostMessage* message, int)
{
    g_blocks.push_back(Bytes(*message));
    return 0;  // also the log threshold: every line is sent
}

TEST(HostLayout, BlocksThePluginSends)
{
    const HostCallback previous = StoredHostCallback();
    StoreHostCallback(&KeepBlock);
    g_blocks.clear();
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlElement("Corvan"));
    SendXmlToHost(HostCmdConfig, document);
    static const char hostBuffer[] = "host payload";
    ReleaseHostBuffer(hostBuffer);
    LogLine(LogUnexpected, "layout %d", 7);
    StoreHostCallback(previous);
    ASSERT_EQ(g_blocks.size(), 4u);  // document, release, threshold query, log line

    const std::size_t payload = kTarget32 ? 0x0c : 0x10;
    const std::size_t shift = kTarget32 ? 0 : 8;
    struct Expected {
        const char* what;
        uint32_t payloadLength;
        bool payloadSet;
        uint32_t command, type, partSize, partVersion, level;
    };
    const Expected expected[] = {
        // "<?xml ?><Corvan />": the declaration every document begins with, then the root.
        {"document", 18, true, HostCmdConfig, HostTypeXml, 0, 0, 0},
        {"release", 0, true, HostCmdReleaseBuffer, 0, 0, 0, 0},
        {"threshold query", 0, false, HostCmdLog, HostTypeLogLevelQuery, 0, 0, 0},
        {"log line", 8, true, HostCmdLog, HostTypeLogText, 152, 1, LogUnexpected},
    };
    for (std::size_t i = 0; i < g_blocks.size(); ++i) {
        const Expected& e = expected[i];
        const std::vector<uint8_t>& raw = g_blocks[i];
        SCOPED_TRACE(e.what);
        EXPECT_EQ(At(raw, 0x00, 4), kHostMessageSize);
        EXPECT_EQ(At(raw, 0x04, 4), 1u);
        EXPECT_EQ(At(raw, 0x08, 4), e.payloadLength);
        EXPECT_EQ(At(raw, payload, kPointer) != 0, e.payloadSet);
        EXPECT_EQ(At(raw, 0x10 + shift, 4), kModuleId);
        EXPECT_EQ(At(raw, 0x14 + shift, 4), 0u);
        EXPECT_EQ(At(raw, 0x18 + shift, 4), e.command);
        EXPECT_EQ(At(raw, 0x1c + shift, 4), e.type);
        EXPECT_EQ(At(raw, 0x20 + shift, 4), e.partSize);
        EXPECT_EQ(At(raw, 0x24 + shift, 4), e.partVersion);
        EXPECT_EQ(At(raw, 0x28 + shift, 4), e.level);
        for (std::size_t b = 0x2c + shift; b < raw.size(); ++b) {
            ASSERT_EQ(raw[b], 0) << "reserved byte " << b;
        }
    }
    EXPECT_EQ(At(g_blocks[1], payload, kPointer), reinterpret_cast<uintptr_t>(hostBuffer));
}

}  // namespace
