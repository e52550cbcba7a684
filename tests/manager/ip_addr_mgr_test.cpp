/*
 * Runs the manager's loop with scripted controllers and checks when a cycle sleeps, when it
 * selects and what the controllers then see. Tests put controllers straight into portsByMac, and
 * networkKnown decides whether their descriptors are asked for. In most loop tests a waiter stands
 * in for the real wait and calls Stop after a set number of waits, so Run returns by itself. The
 * last test uses no such waiter: it runs the loop on a second thread against a real pipe. The rule
 * for addressing commands is tested by direct calls, without the loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "plugin/msg.h"

namespace {

// A descriptor of -1 stands for a controller with nothing to wait on. The counters are atomic
// because the pipe test reads them while another thread runs the loop; the plain flags are for
// tests that run the loop on their own thread.
class FakeController : public ktCamDetect::PortController {
public:
    explicit FakeController(int fd = -1) : fd(fd) {}
    int FillFdSets(fd_set* read, fd_set*, fd_set*) override
    {
        ++fills;
        if (fd >= 0) {
            FD_SET(fd, read);
        }
        return fd;
    }
    void Process(fd_set* read, fd_set*, fd_set*) override
    {
        ++passes;
        // Overwritten in each pass and set before the throw. The range check comes first because
        // FD_ISSET must not be given a negative descriptor.
        sawReady = fd >= 0 && FD_ISSET(fd, read);
        if (throwInProcess) {
            throw std::runtime_error("boom");
        }
    }
    bool IsAddressingInProgress() const override { return addressing; }

    int fd;
    std::atomic<int> fills{0};
    std::atomic<int> passes{0};
    bool sawReady = false;
    bool addressing = false;
    bool throwInProcess = false;
};

// Records each wait and stops the manager after a number of them.
class CountingWaiter : public quillon::LoopWaiter {
public:
    CountingWaiter(IPAddrMgr& manager, int cycles) : manager(manager), cyclesLeft(cycles) {}
    int Select(int nfds, fd_set* read, fd_set*, fd_set*, timeval* timeout) override
    {
        selects.push_back(nfds);
        // Flattened to microseconds, so a timeout of one second is recorded as 1000000.
        timeouts.push_back(timeout->tv_sec * 1000000 + timeout->tv_usec);
        // Counted before the result is chosen, so a failing Select also uses up a cycle and the
        // loop still ends.
        Count();
        if (failSelect) {
            return -1;
        }
        // The read set is left as the controllers filled it, so each descriptor in it looks ready
        // to the pass that follows.
        return read != nullptr ? 1 : 0;
    }
    void Sleep(unsigned milliseconds) override
    {
        sleeps.push_back(milliseconds);
        Count();
    }
    // Stop is called from inside the wait, and the pass of that cycle still follows: with 3 cycles
    // the tests see 3 waits and 3 passes.
    void Count()
    {
        if (--cyclesLeft <= 0) {
            manager.Stop();
        }
    }

    IPAddrMgr& manager;
    int cyclesLeft;
    bool failSelect = false;
    std::vector<int> selects;
    std::vector<long> timeouts;
    std::vector<unsigned> sleeps;
};

struct AddressCamerasLike : ktCamDetect::Command {
    void Execute() override {}
    bool IsAddressCameras() const override { return true; }
};
// Keeps the base class's answer to IsAddressCameras, as the counterpart of the command above.
struct DiscoverCamerasLike : ktCamDetect::Command {
    void Execute() override {}
};

TEST(Manager, SleepsUntilTheNetworkIsKnownAndStillRunsPasses)
{
    IPAddrMgr manager;
    CountingWaiter waiter(manager, 3);
    manager.SetLoopWaiter(&waiter);
    // Descriptor 0 is valid, so zero fills below come from the unknown network and not from a
    // controller without a descriptor.
    auto controller = std::make_shared<FakeController>(0);
    manager.portsByMac["02-00-00-00-00-01"] = controller;
    manager.Run();
    EXPECT_EQ(waiter.sleeps, (std::vector<unsigned>{1000, 1000, 1000}));
    EXPECT_TRUE(waiter.selects.empty());
    EXPECT_EQ(controller->fills.load(), 0);
    EXPECT_EQ(controller->passes.load(), 3);
}

TEST(Manager, ControllersWithoutDescriptorsSleepAndControllersWithOneSelect)
{
    IPAddrMgr manager;
    manager.networkKnown = 1;
    CountingWaiter waiter(manager, 2);
    manager.SetLoopWaiter(&waiter);
    auto quiet = std::make_shared<FakeController>();
    manager.portsByMac["02-00-00-00-00-01"] = quiet;
    manager.Run();
    EXPECT_EQ(waiter.sleeps, (std::vector<unsigned>{1000, 1000}));
    EXPECT_EQ(quiet->passes.load(), 2);

    // The first run ended through Stop, so the request is withdrawn before Run is called again,
    // and the waiter gets a new count of one cycle.
    manager.stopRequested = false;
    waiter.cyclesLeft = 1;
    auto busy = std::make_shared<FakeController>(5);
    manager.portsByMac["02-00-00-00-00-02"] = busy;
    manager.Run();
    // The quiet controller reports -1 and the busy one 5; select wants the highest descriptor plus
    // one, hence 6.
    EXPECT_EQ(waiter.selects, (std::vector<int>{6}));
    EXPECT_EQ(waiter.timeouts, (std::vector<long>{1000000}));
    EXPECT_TRUE(busy->sawReady);
}

TEST(Manager, FailedSelectRunsThePassWithEmptySets)
{
    IPAddrMgr manager;
    manager.networkKnown = 1;
    CountingWaiter waiter(manager, 1);
    waiter.failSelect = true;
    manager.SetLoopWaiter(&waiter);
    auto busy = std::make_shared<FakeController>(5);
    manager.portsByMac["02-00-00-00-00-02"] = busy;
    manager.Run();
    EXPECT_EQ(busy->passes.load(), 1);
    // The waiter returns -1 without touching the read set, which still holds descriptor 5. Seeing
    // nothing ready therefore shows that the manager emptied the sets before the pass.
    EXPECT_FALSE(busy->sawReady);
}

TEST(Manager, AnExceptionInAPassIsLoggedAndTheLoopGoesOn)
{
    // Static because the callback lambda has no captures and could not reach an ordinary local. It
    // is cleared in case the test runs more than once in a process.
    static std::vector<int> levels;
    levels.clear();
    StoreHostCallback([](HostMessage* m, int) {
        if (m->type == HostTypeLogText) {
            levels.push_back(static_cast<int>(m->level));
        }
        return 0;
    });
    IPAddrMgr manager;
    CountingWaiter waiter(manager, 3);
    manager.SetLoopWaiter(&waiter);
    auto controller = std::make_shared<FakeController>();
    controller->throwInProcess = true;
    manager.portsByMac["02-00-00-00-00-01"] = controller;
    manager.Run();
    EXPECT_EQ(controller->passes.load(), 3);
    EXPECT_EQ(levels, (std::vector<int>{75, 75, 75}));
    // Takes the callback out again, so that later tests don't report into this one's list.
    StoreHostCallback(nullptr);
}

TEST(Manager, OnlyOneAdapterAddressesCamerasAtATime)
{
    IPAddrMgr manager;
    auto a = std::make_shared<FakeController>();
    auto b = std::make_shared<FakeController>();
    manager.portsByMac["02-00-00-00-00-0A"] = a;
    manager.portsByMac["02-00-00-00-00-0B"] = b;
    AddressCamerasLike address;
    DiscoverCamerasLike discover;

    EXPECT_TRUE(manager.MayExecuteCommand(a.get(), &address));
    b->addressing = true;
    EXPECT_FALSE(manager.MayExecuteCommand(a.get(), &address));
    EXPECT_TRUE(manager.MayExecuteCommand(a.get(), &discover));
    EXPECT_TRUE(manager.MayExecuteCommand(a.get(), nullptr));
    EXPECT_TRUE(manager.MayExecuteCommand(b.get(), &address));  // never held back by itself
    // Now both are addressing, and b is refused because of a. Once b's flag is cleared below, a is
    // allowed although its own flag is still set.
    a->addressing = true;
    EXPECT_FALSE(manager.MayExecuteCommand(b.get(), &address));
    b->addressing = false;
    EXPECT_TRUE(manager.MayExecuteCommand(a.get(), &address));
}

// Nothing is written to the pipe and its write end stays open, so the read end never becomes ready
// and a wait can end only by its timeout.
TEST(Manager, StopEndsRunInsideSelectAfterThatCyclesPass)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    IPAddrMgr manager;
    manager.networkKnown = 1;
    auto controller = std::make_shared<FakeController>(pipeFds[0]);  // never readable
    manager.portsByMac["02-00-00-00-00-01"] = controller;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        manager.Run();
        done = true;
    });
    // A first fill shows that the loop is inside a cycle, so Stop is tested against a running loop
    // and not one yet to start.
    while (controller->fills.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto stopAt = std::chrono::steady_clock::now();
    manager.Stop();
    reader.join();
    // The bound leaves room for one full wait of a second and some delay in scheduling, but not
    // for several further waits.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(2500));
    EXPECT_GE(controller->passes.load(), 1);
    // Closed only after the join, because the loop thread uses the descriptor until Run returns.
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
