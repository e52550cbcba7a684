// The port's command queue, the commands' unknown-trigger warnings, and the rule that only one
// adapter re-addresses cameras at a time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port_test_support.h"

namespace {

using ktCamDetect::Command;
using ktCamDetect::CommandQueue;
using porttest::Now;
using porttest::PortTest;
using porttest::QueueText;
using S = ktCamDetect::PortEvents;

// Records its starts; completes itself when told to, as a command with nothing to do does.
class Step : public Command {
public:
    Step(std::vector<std::string>& started, std::string name, CommandQueue* completeIn = nullptr)
        : started_(started), name_(std::move(name)), completeIn_(completeIn)
    {
    }
    void Execute() override
    {
        started_.push_back(name_);
        if (completeIn_ != nullptr) {
            completeIn_->CompleteCurrent();
        }
    }

private:
    std::vector<std::string>& started_;
    std::string name_;
    CommandQueue* completeIn_;
};

class AddressStep : public Step {
public:
    using Step::Step;
    bool IsAddressCameras() const override { return true; }
};

TEST(CommandQueue, StartsOneCommandAtATimeInOrder)
{
    std::vector<std::string> started;
    CommandQueue queue;
    EXPECT_FALSE(queue.CompleteCurrent());
    EXPECT_TRUE(queue.Empty());

    queue.Append(std::make_shared<Step>(started, "first"));
    queue.Append(std::make_shared<Step>(started, "second"));
    EXPECT_TRUE(queue.CompleteCurrent());
    EXPECT_EQ(started, std::vector<std::string>{"first"});
    queue.Process();
    EXPECT_EQ(started, std::vector<std::string>{"first"});

    EXPECT_TRUE(queue.CompleteCurrent());
    EXPECT_EQ(started, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(queue.Size(), 1u);
    EXPECT_FALSE(queue.CompleteCurrent());
    EXPECT_TRUE(queue.Empty());
}

TEST(CommandQueue, InsertNextGoesRightBehindTheFront)
{
    std::vector<std::string> started;
    CommandQueue queue;
    auto running = std::make_shared<Step>(started, "running");
    auto first = std::make_shared<Step>(started, "w1");
    auto second = std::make_shared<Step>(started, "w2");
    auto inserted = std::make_shared<Step>(started, "next");
    queue.Append(running);
    queue.Append(first);
    queue.Append(second);
    queue.Process();
    queue.InsertNext(inserted);
    ASSERT_EQ(queue.Size(), 4u);
    EXPECT_EQ(queue.Items()[0], running);
    EXPECT_EQ(queue.Items()[1], inserted);
    EXPECT_EQ(queue.Items()[2], first);
    EXPECT_EQ(queue.Items()[3], second);

    CommandQueue empty;
    empty.InsertNext(inserted);
    EXPECT_EQ(empty.Front(), inserted);
}

TEST(CommandQueue, CommandThatCompletesItselfLetsTheNextOneStart)
{
    std::vector<std::string> started;
    CommandQueue queue;
    queue.Append(std::make_shared<Step>(started, "nothing to do", &queue));
    queue.Append(std::make_shared<Step>(started, "next"));
    queue.Process();
    EXPECT_EQ(started, (std::vector<std::string>{"nothing to do", "next"}));
    EXPECT_EQ(queue.Size(), 1u);
}

TEST(CommandQueue, WaitingCommandsAreFoundAndRemovedByExactKind)
{
    std::vector<std::string> started;
    CommandQueue queue;
    auto running = std::make_shared<AddressStep>(started, "addressing");
    queue.Append(running);
    queue.Process();
    EXPECT_FALSE(queue.ContainsWaiting(typeid(AddressStep)));
    queue.Append(std::make_shared<Step>(started, "step"));
    queue.Append(std::make_shared<AddressStep>(started, "waiting"));
    EXPECT_TRUE(queue.ContainsWaiting(typeid(AddressStep)));
    EXPECT_TRUE(queue.ContainsWaiting(typeid(Step)));

    queue.RemoveWaiting(typeid(AddressStep));
    ASSERT_EQ(queue.Size(), 2u);
    EXPECT_EQ(queue.Front(), running);
    EXPECT_FALSE(queue.ContainsWaiting(typeid(AddressStep)));
    // A derived kind is not its base.
    queue.RemoveWaiting(typeid(Command));
    EXPECT_EQ(queue.Size(), 2u);
}

TEST_F(PortTest, FollowerMadeOnAnEmptyQueueWarnsOfItsUnknownTrigger)
{
    std::shared_ptr<S> port = MakePort("02-00-00-00-00-0A");
    using Maker = std::function<std::shared_ptr<Command>()>;
    struct Case {
        Maker make;
        const char* text;
    };
    S* owner = port.get();
    const auto trigger = port->commands.FrontTrigger();
    ASSERT_EQ(trigger, ktCamDetect::TriggerNone);
    const Case cases[] = {
        {[&] { return std::make_shared<ktCamDetect::DiscoverCameras>(&manager, owner, trigger); },
         "Port Events 02-00-00-00-00-0A. Unexpected condition. Creating Discovery cameras command with unknown trigger"},
        {[&] { return std::make_shared<ktCamDetect::AddressCameras>(&manager, owner, trigger); },
         "Port Events 02-00-00-00-00-0A. Unexpected condition. Creating Address cameras command with unknown trigger"},
        {[&] { return std::make_shared<ktCamDetect::StartPostAddressingWaitPeriod>(&manager, owner, trigger); },
         "Port Events 02-00-00-00-00-0A. Unexpected condition. Creating Start post addressing wait period command with unknown trigger"},
        {[&] { return std::make_shared<ktCamDetect::AddressingVerification>(&manager, owner, trigger); },
         "Port Events 02-00-00-00-00-0A. Unexpected condition. Creating addressing verification command with unknown trigger"},
    };
    for (const Case& c : cases) {
        log.Clear();
        port->commands.InsertNext(c.make());
        EXPECT_EQ(port->commands.Front()->trigger, ktCamDetect::TriggerNone);
        ASSERT_EQ(log.Entries().size(), 1u) << log.Dump();
        EXPECT_EQ(log.Count(50, c.text), 1u) << log.Dump();
        const auto front = port->commands.Front();
        const ktCamDetect::Command& queued = *front;
        port->commands.RemoveWaiting(typeid(queued));
    }
    // A known trigger, or no owner, warns of nothing.
    log.Clear();
    ktCamDetect::DiscoverCameras known(&manager, owner, ktCamDetect::TriggerStartUp);
    ktCamDetect::AddressCameras ownerless(&manager, nullptr, ktCamDetect::TriggerNone);
    EXPECT_TRUE(log.Entries().empty()) << log.Dump();
}

// Returns at once instead of waiting.
class NoWait : public quillon::LoopWaiter {
public:
    int Select(int, fd_set*, fd_set*, fd_set*, timeval*) override { return 0; }
    void Sleep(unsigned) override {}
};

TEST_F(PortTest, AddressingWaitsWhileAnotherAdapterAddresses)
{
    NoWait noWait;
    manager.SetLoopWaiter(&noWait);
    manager.networkKnown = 1;
    std::shared_ptr<S> a = MakePort("02-00-00-00-00-01");
    std::shared_ptr<S> b = MakePort("02-00-00-00-00-02");
    a->Start();
    b->Start();
    // The start-up scans end for lack of activity.
    Now() += 20000;
    manager.Poll();
    ASSERT_TRUE(a->InState(S::StateIdle));
    ASSERT_TRUE(b->InState(S::StateIdle));
    // Each adapter has a camera whose exchange runs, so its addressing does not end at once.
    porttest::FileStillRequest(*a, "203.0.113.5", "00-00-5E-00-53-01", ktCamDetect::IpChangeRunning);
    porttest::FileStillRequest(*b, "203.0.113.6", "00-00-5E-00-53-02", ktCamDetect::IpChangeRunning);

    a->OnClientRequestedAddressing();
    ASSERT_TRUE(a->InState(S::StateAddressingInprogress));
    log.Clear();
    b->OnClientRequestedAddressing();
    EXPECT_TRUE(b->InState(S::StateIdle));
    ASSERT_EQ(QueueText(*b), std::vector<std::string>{"AddressCameras(5)"});
    EXPECT_EQ(b->commands.Front()->status, ktCamDetect::Queued);

    // Passes do not start it while the other adapter addresses.
    for (int i = 0; i < 3; ++i) {
        Now() += 1000;
        manager.Poll();
    }
    EXPECT_EQ(b->commands.Front()->status, ktCamDetect::Queued);
    EXPECT_EQ(log.Count(25, "Command module. Addressing cameras on MAC 02-00-00-00-00-02"), 0u);

    // Once the other adapter has left the state, the next pass starts it.
    a->OnClientStoppedDiscovery();
    EXPECT_TRUE(a->InState(S::StateIdle));
    EXPECT_EQ(b->commands.Front()->status, ktCamDetect::Queued);
    Now() += 1000;
    manager.Poll();
    EXPECT_TRUE(b->InState(S::StateAddressingInprogress));
    EXPECT_EQ(b->commands.Front()->status, ktCamDetect::Executing);
    EXPECT_EQ(log.Count(25, "Command module. Addressing cameras on MAC 02-00-00-00-00-02"), 1u);

    // And now the first one waits for the second.
    a->OnClientRequestedAddressing();
    EXPECT_TRUE(a->InState(S::StateIdle));
    EXPECT_EQ(a->commands.Front()->status, ktCamDetect::Queued);
}

}  // namespace
