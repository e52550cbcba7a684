// Unload while other host threads are still inside the plug-in: the manager must outlive
// every call that uses it. The sanitizer build turns any use after free into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_host.h"

namespace {

using qtest::TestHost;
using namespace std::chrono_literals;

constexpr uint32_t kOtherModule = 0x10000;
const std::string kTooLong =
    "Unload: the manager is still in use after 5 seconds; it is freed when the last call "
    "using it returns";

class Unloading : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.Open()) << host.Error();
        ASSERT_EQ(host.CallLoad(), 0);
    }
    // Unloaded, the library takes nothing more, and loads again as new; it is left loaded
    // with a manager that has not run yet.
    void ExpectUnloadedAndLoadable()
    {
        bool queued = true;
        host.Write("<Corvan/>", kOtherModule, &queued);
        EXPECT_FALSE(queued);
        ASSERT_EQ(host.CallLoad(), 0);
        host.Write("<Corvan/>", kOtherModule, &queued);
        EXPECT_TRUE(queued);
        host.StartRead();
        EXPECT_TRUE(host.WaitFor([&](const std::vector<qtest::RecordedMessage>&) {
            return host.WasReleased(host.LastPayload());
        }, 5s));
        EXPECT_TRUE(host.CloseAndJoin(3s));
        ASSERT_EQ(host.CallUnload(), 0);
        ASSERT_EQ(host.CallLoad(), 0);
    }

    TestHost host;
};

// Read is kept inside a message, by a host that takes its time with the release, for
// shorter or longer than Unload waits.
TEST_F(Unloading, UnloadWaitsForReadAndLeavesItTheManagerWhenItTakesTooLong)
{
    const struct {
        const char* title;
        bool heldInMessage;
        bool tooLong;  // held until Unload has returned
    } cases[] = {
        {"read in its wait", false, false},
        {"read inside a message", true, false},
        {"read inside a message beyond the wait", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        host.ClearMessages();
        if (c.heldInMessage) {
            host.HoldReleases(true);
            host.Write("<Corvan/>", kOtherModule);
        }
        host.StartRead();
        if (c.heldInMessage) {
            ASSERT_TRUE(host.WaitForHeldReleases(1, 5s));
        } else {
            std::this_thread::sleep_for(100ms);
        }
        std::atomic<bool> letGo{!c.heldInMessage};
        std::atomic<bool> unloadReturned{false};
        std::thread releaser([&] {
            if (!c.heldInMessage) {
                return;
            }
            const auto limit = std::chrono::steady_clock::now() + 10s;
            std::this_thread::sleep_for(300ms);
            while (c.tooLong && !unloadReturned.load() && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(10ms);
            }
            letGo = true;
            host.HoldReleases(false);
        });
        EXPECT_EQ(host.CallUnload(), 0);
        unloadReturned = true;
        // Returned before Read let go only when it gave up waiting.
        EXPECT_EQ(letGo.load(), !c.tooLong);
        releaser.join();
        EXPECT_TRUE(host.JoinRead(3s));
        const std::vector<std::string> failures = host.LogLines(75);
        EXPECT_EQ(failures, c.tooLong ? std::vector<std::string>{kTooLong}
                                      : std::vector<std::string>());
        ExpectUnloadedAndLoadable();
    }
}

// Host threads post without pause while the plug-in is unloaded, with Read running and
// with no Read at all, when the posts soon wait for room in a full queue.
TEST_F(Unloading, WritesThatPostDuringUnloadNeverReachAFreedManager)
{
    constexpr int kWriters = 4;
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "with Read" : "without Read");
        if (reading) {
            host.StartRead();
        }
        std::atomic<bool> unloaded{false};
        std::atomic<bool> stop{false};
        std::atomic<int> queuedAfterUnload{0};
        std::atomic<long> calls{0};
        std::vector<std::thread> writers;
        for (int i = 0; i < kWriters; ++i) {
            writers.emplace_back([&, i] {
                const std::string text = "<Corvan><Writer N=\"" + std::to_string(i) + "\"/></Corvan>";
                while (!stop.load()) {
                    const bool after = unloaded.load();
                    bool queued = false;
                    if (i % 2 == 0) {
                        host.Write(text, kOtherModule, &queued);
                    } else {
                        host.Ioctl(2, text, &queued);
                    }
                    ++calls;
                    queuedAfterUnload += after && queued ? 1 : 0;
                }
            });
        }
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(host.CallUnload(), 0);
        unloaded = true;
        std::this_thread::sleep_for(100ms);
        stop = true;
        // A writer left waiting for room would never come back.
        for (auto& w : writers) {
            w.join();
        }
        EXPECT_EQ(queuedAfterUnload.load(), 0);
        EXPECT_GT(calls.load(), reading ? 0 : 5000);
        EXPECT_TRUE(host.JoinRead(3s));
        EXPECT_TRUE(host.LogLines(75).empty());
        ExpectUnloadedAndLoadable();
    }
}

}  // namespace
