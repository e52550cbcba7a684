// The real libQuillonPI.so, loaded the way the server loads it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "test_host.h"

namespace {

using qtest::RecordedMessage;
using qtest::TestHost;
using namespace std::chrono_literals;

constexpr uint32_t kPluginId = 0x170000;
constexpr uint32_t kOtherModule = 0x10000;

class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Open()) << host.Error();
        ASSERT_EQ(host.CallLoad(), 0);
    }
    TestHost host;
};

std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
        out.append(buffer, n);
    }
    pclose(p);
    return out;
}

TEST(SharedLibrary, ExportsExactlyTheSevenEntryPoints)
{
    std::istringstream lines(RunCommand("nm -D --defined-only '" + TestHost::DefaultLibraryPath() + "'"));
    std::set<std::string> names;
    std::string address, kind, name;
    while (lines >> address >> kind >> name) {
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Close", "IOCTL", "Load", "Open", "Read", "Unload",
                                            "Write"}));
}

TEST_F(LoadedPlugin, LoadFillsTheResultBlockAndSendsNothing)
{
    EXPECT_EQ(host.LoadResult().moduleId, kPluginId);
    EXPECT_EQ(host.LoadResult().loadFlags, 0x2000010u);
    EXPECT_EQ(host.LoadResult().interfaceVersion, 0x0101u);
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(LoadedPlugin, IgnoredWritesAndIoctlsLeaveTheResultFlagAlone)
{
    HostWriteParams write{};
    HostWriteResult writeResult{};
    const char payload[] = "<Corvan/>";
    write.payload = payload;
    write.length = sizeof payload - 1;

    struct WriteCase {
        uint32_t source;
        uint32_t length;
        bool queued;
    } writes[] = {{kPluginId, write.length, false}, {kOtherModule, 0, false},
                  {kOtherModule, write.length, true}};
    for (const auto& c : writes) {
        write.source = c.source;
        write.length = c.length;
        writeResult.queued = 7;
        EXPECT_EQ(host.WriteRaw(write, writeResult), 0);
        EXPECT_EQ(writeResult.queued, c.queued ? 1u : 7u) << c.source << "/" << c.length;
    }

    HostIoctlParams ioctl{};
    HostIoctlResult ioctlResult{};
    ioctl.payload = payload;
    struct IoctlCase {
        uint32_t code;
        uint32_t length;
        bool queued;
    } ioctls[] = {{1, 9, false}, {3, 9, false}, {2, 0, false}, {2, 9, true}};
    for (const auto& c : ioctls) {
        ioctl.code = c.code;
        ioctl.length = c.length;
        ioctlResult.queued = 7;
        EXPECT_EQ(host.IoctlRaw(ioctl, ioctlResult), 0);
        EXPECT_EQ(ioctlResult.queued, c.queued ? 1u : 7u) << c.code << "/" << c.length;
    }
}

TEST_F(LoadedPlugin, PayloadsPostedBeforeReadAreReleasedOnceReadRuns)
{
    std::string deep;
    deep.reserve(3000000);
    for (int i = 0; i < 1000000; ++i) {
        deep += "<a>";
    }
    const std::string payloads[] = {"<Corvan><Quillon ID=\"1507328\"/></Corvan>",
                                    "this is not XML <<<>>> &&&", deep, "<Corvan><unclosed"};
    std::vector<const void*> pointers;
    for (const auto& p : payloads) {
        bool queued = false;
        host.Write(p, kOtherModule, &queued);
        EXPECT_TRUE(queued);
        pointers.push_back(host.LastPayload());
    }
    bool queued = false;
    host.Ioctl(2, payloads[1], &queued);
    EXPECT_TRUE(queued);
    pointers.push_back(host.LastPayload());
    EXPECT_EQ(host.ReleaseCount(), 0u);

    host.StartRead();
    EXPECT_TRUE(host.WaitFor([&](const std::vector<RecordedMessage>&) {
        return host.ReleaseCount() == pointers.size();
    }, 10s));
    for (const void* p : pointers) {
        EXPECT_TRUE(host.WasReleased(p));
    }
    EXPECT_TRUE(host.CloseAndJoin(3s));
    for (const auto& m : host.Messages()) {
        EXPECT_EQ(m.source, kPluginId);
        EXPECT_EQ(m.size, sizeof(HostMessage));
        EXPECT_EQ(m.version, 1u);
    }
}

TEST_F(LoadedPlugin, WaitingForAMessageLooksAtEachMessageOnce)
{
    std::vector<const void*> pointers;
    for (int i = 0; i < 3; ++i) {
        host.Write("<Corvan/>", kOtherModule);
        pointers.push_back(host.LastPayload());
    }
    host.StartRead();
    std::size_t looks = 0;
    const void* matched = nullptr;
    const auto release = [&](const RecordedMessage& m) {
        ++looks;
        matched = m.payload;
        return m.command == HostCmdReleaseBuffer;
    };
    // Each call goes on after the release the call before matched; the releases come in the
    // order of the posts.
    for (const void* payload : pointers) {
        EXPECT_TRUE(host.WaitForMessage(release, 10s));
        EXPECT_EQ(matched, payload);
    }
    EXPECT_FALSE(host.WaitForMessage(release, 100ms));
    EXPECT_TRUE(host.CloseAndJoin(3s));
    EXPECT_LE(looks, host.Messages().size());
    const double used = host.ReadThreadCpuSeconds();
    EXPECT_GT(used, 0.0);
    EXPECT_EQ(host.ReadThreadCpuSeconds(), used);
}

TEST_F(LoadedPlugin, TheWriteAfterAFullQueueWaitsForReadAndNothingIsLost)
{
    constexpr int kLimit = 5000;
    for (int i = 0; i < kLimit; ++i) {
        host.Write("<Corvan/>", kOtherModule);
    }
    std::atomic<bool> returned{false};
    std::thread extra([&] {
        host.Write("<Corvan/>", kOtherModule);
        returned = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned.load());
    host.StartRead();
    extra.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(host.WaitFor([&](const std::vector<RecordedMessage>&) {
        return host.ReleaseCount() == kLimit + 1u;
    }, 20s));
    EXPECT_EQ(host.OutstandingPayloads(), 0u);
    EXPECT_TRUE(host.CloseAndJoin(3s));
}

TEST_F(LoadedPlugin, CloseEndsReadAndALaterReadReturnsAtOnce)
{
    host.StartRead();
    std::this_thread::sleep_for(100ms);
    const auto closedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.CloseAndJoin(3s));
    EXPECT_LT(std::chrono::steady_clock::now() - closedAt, 2500ms);

    const auto again = std::chrono::steady_clock::now();
    host.StartRead();
    EXPECT_TRUE(host.CloseAndJoin(1s));
    EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
}

TEST(UnloadedPlugin, WritesBeforeLoadAndAfterUnloadAreIgnored)
{
    TestHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    bool queued = true;
    host.Write("<Corvan/>", kOtherModule, &queued);
    EXPECT_FALSE(queued);
    ASSERT_EQ(host.CallLoad(), 0);
    EXPECT_EQ(host.CallUnload(), 0);
    queued = true;
    host.Ioctl(2, "<Corvan/>", &queued);
    EXPECT_FALSE(queued);
    EXPECT_EQ(host.ReleaseCount(), 0u);
}

}  // namespace
