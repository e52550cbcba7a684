/*
 * Tests the message queue with a subclass that records the ids it handles and with messages that
 * count themselves while they live. The tests pass in messages made with new and do not delete
 * them, so the live count shows whether the queue freed those it handled, refused or still held.
 * Extra threads do the posting where a post has to wait for room.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "util/msgqueue.h"

namespace {

// Atomic because poster threads create messages too. Tests compare it with exact totals, so a
// message left over from one test would upset a later one.
std::atomic<int> g_alive{0};

struct Counted : quillon::message {
    explicit Counted(int id) : quillon::message(id) { ++g_alive; }
    ~Counted() override { --g_alive; }
};

class Recorder : public quillon::msgqueue {
public:
    explicit Recorder(std::size_t limit) : quillon::msgqueue(limit) {}
    std::vector<int> handled;
    // How many more handled messages post a follow-up, whose id is 100 higher.
    int repostsLeft = 0;

protected:
    void msghandler(quillon::message& msg) override
    {
        handled.push_back(msg.id);
        // Posting from inside the handler only works when the handler runs outside the lock.
        if (repostsLeft > 0) {
            --repostsLeft;
            post(new Counted(100 + msg.id));
        }
    }
};

TEST(MsgQueue, HandlesInOrderOnlyWhatWasQueuedAtTheStart)
{
    Recorder q(10);
    for (int id = 1; id <= 3; ++id) {
        q.post(new Counted(id));
    }
    q.repostsLeft = 3;
    q.processmsgs();
    EXPECT_EQ(q.handled, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.count(), 3u);  // the reposts wait for the next round
    q.repostsLeft = 0;
    q.processmsgs();
    EXPECT_EQ(q.handled, (std::vector<int>{1, 2, 3, 101, 102, 103}));
    EXPECT_EQ(q.count(), 0u);
    EXPECT_EQ(g_alive.load(), 0);
}

TEST(MsgQueue, PostToAFullQueueWaitsUntilMessagesAreTaken)
{
    Recorder q(5);
    for (int id = 0; id < 5; ++id) {
        q.post(new Counted(id));
    }
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        q.post(new Counted(5));
        posted = true;
    });
    // A post that blocks as it should passes however long this pause is; the pause gives one that
    // wrongly returns time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(posted.load());
    q.processmsgs();
    // Joining first makes sure that message 5 has been posted before the second round.
    poster.join();
    EXPECT_TRUE(posted.load());
    q.processmsgs();
    EXPECT_EQ(q.handled, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(MsgQueue, RefusedPostsAreDeletedAlsoOnesWaitingForRoom)
{
    {
        Recorder q(3);
        for (int id = 0; id < 3; ++id) {
            EXPECT_TRUE(q.post(new Counted(id)));
        }
        constexpr int kWaiting = 4;
        std::atomic<int> refused{0};
        std::vector<std::thread> posters;
        for (int i = 0; i < kWaiting; ++i) {
            posters.emplace_back([&, i] { refused += q.post(new Counted(10 + i)) ? 0 : 1; });
        }
        // A message is built before post is entered, so 3 + 4 live messages mean that the four
        // threads are at or inside post when refusal begins.
        while (g_alive.load() < 3 + kWaiting) {
            std::this_thread::yield();
        }
        q.refuseposts();
        for (auto& p : posters) {
            p.join();
        }
        EXPECT_EQ(refused.load(), kWaiting);
        EXPECT_FALSE(q.post(new Counted(20)));
        EXPECT_EQ(g_alive.load(), 3);
        // What was queued before is still handled.
        q.processmsgs();
        EXPECT_EQ(q.handled, (std::vector<int>{0, 1, 2}));
    }
    EXPECT_EQ(g_alive.load(), 0);
}

TEST(MsgQueue, DestructionDeletesQueuedMessages)
{
    {
        Recorder q(5000);
        for (int id = 0; id < 50; ++id) {
            q.post(new Counted(id));
        }
        EXPECT_EQ(g_alive.load(), 50);
    }
    EXPECT_EQ(g_alive.load(), 0);
}

}  // namespace
