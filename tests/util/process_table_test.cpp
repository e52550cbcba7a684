/*
 * Builds small imitation /proc trees in temporary directories, then checks which process ids
 * FindProcessesByName takes from them and how DaemonCheck turns such a tree into an answer about a
 * running daemon. MakeProcess writes the process entries for both groups of tests. The DaemonCheck
 * tests put FakeNow in place of the tick source, so time passes only when a test changes g_now and
 * the recheck and hold-off periods need no waiting. These tests ask the check, change a file or
 * the clock, and ask again.
 */
#include "util/process_table.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/clock.h"
#include "support/temp_dir.h"

namespace {

struct FakeProcess {
    const char* entry;
    // Null: the file is not there.
    const char* comm;
    // Null as for comm. The text is written as it stands, so a case supplies the tab after "Name:"
    // itself.
    const char* status;
};

// The entry must not exist yet, since mkdir fails on an existing directory. A failed ASSERT
// returns from this function only: the test is marked failed, but the caller goes on.
void MakeProcess(const std::string& root, const FakeProcess& process)
{
    const std::string directory = root + "/" + process.entry;
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    if (process.comm != nullptr) {
        std::ofstream(directory + "/comm") << process.comm;
    }
    if (process.status != nullptr) {
        std::ofstream(directory + "/status") << process.status;
    }
}

struct FindCase {
    const char* what;
    std::vector<FakeProcess> processes;
    // The expected return value, which is about reading and not matching: "mdnsd2" gives true with
    // no ids found, while an entry with neither file gives false.
    bool nameRead;
    std::vector<int> found;
};

TEST(FindProcessesByName, ReadsCommThenStatusOfNumberedEntriesOnly)
{
    const std::vector<FindCase> cases = {
        {"comm ending in a newline", {{"41", "mdnsd\n", nullptr}}, true, {41}},
        {"comm without a newline", {{"42", "mdnsd", nullptr}}, true, {42}},
        {"a longer name is another process", {{"43", "mdnsd2\n", nullptr}}, true, {}},
        {"Avahi's daemon", {{"44", "avahi-daemon\n", nullptr}}, true, {44}},
        {"status when comm is missing", {{"45", nullptr, "Name:\tmdnsd\nState:\tS\n"}}, true,
         {45}},
        {"status name needs the tab", {{"46", nullptr, "Name: mdnsd\n"}}, false, {}},
        {"comm wins over status", {{"47", "sshd\n", "Name:\tmdnsd\n"}}, true, {}},
        {"no name at all", {{"48", nullptr, nullptr}}, false, {}},
        {"entries not starting with a digit are skipped", {{"self", "mdnsd\n", nullptr}}, false,
         {}},
        {"several",
         {{"7", "init\n", nullptr}, {"8", "avahi-daemon\n", nullptr}, {"9", "mdnsd\n", nullptr}},
         true,
         {8, 9}},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.what);
        qtest::TemporaryDirectory proc("proc");
        for (const FakeProcess& process : c.processes) {
            MakeProcess(proc.Path(), process);
        }
        std::vector<int> pids;
        EXPECT_EQ(quillon::FindProcessesByName(proc.Path(), quillon::DnsSdDaemonNames(), &pids),
                  c.nameRead);
        // Directory entries come in no fixed order, so the ids are sorted before they are compared
        // with {8, 9}.
        std::sort(pids.begin(), pids.end());
        EXPECT_EQ(pids, c.found);
    }
}

TEST(FindProcessesByName, UnreadableRootIsFalseWithNothingFound)
{
    std::vector<int> pids;
    EXPECT_FALSE(quillon::FindProcessesByName("/nonexistent/proc", {"mdnsd"}, &pids));
    EXPECT_TRUE(pids.empty());
}

// Milliseconds, shared by the tests and set back to 5000 by SetUp so that none depends on how far
// another moved the clock.
uint32_t g_now = 0;
uint32_t FakeNow()
{
    return g_now;
}

class DaemonCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetTickSource(&FakeNow);
        g_now = 5000;
    }
    void TearDown() override { SetTickSource(nullptr); }

    // Must stay declared before check, whose initializer takes the path of this directory.
    qtest::TemporaryDirectory proc{"proc"};
    quillon::DaemonCheck check{proc.Path()};
};

TEST_F(DaemonCheckTest, RereadsAtMostEveryTenSeconds)
{
    // This call walks the still empty tree at 5000. The entry made next stays unseen at 5000 +
    // kRecheckMs - 1 and is found at 5000 + kRecheckMs.
    EXPECT_FALSE(check.Running());
    MakeProcess(proc.Path(), {"77", "avahi-daemon\n", nullptr});
    g_now += quillon::DaemonCheck::kRecheckMs - 1;
    EXPECT_FALSE(check.Running());
    g_now += 1;
    EXPECT_TRUE(check.Running());
}

// The state of a daemon that was found is read on every call, not once per walk.
TEST_F(DaemonCheckTest, StoppedOrZombieDaemonCountsAsAbsentAtOnce)
{
    // Made before the first call, so that the first walk finds it. The clock then stands still,
    // and the changing answers below can only come from reading the stat file again.
    MakeProcess(proc.Path(), {"77", "avahi-daemon\n", nullptr});
    const std::string stat = proc.Path() + "/77/stat";
    EXPECT_TRUE(check.Running()) << "no stat line: the state is not known";
    struct Case {
        const char* line;
        bool running;
    } cases[] = {
        {"77 (avahi-daemon) S 1 77 77 0 -1", true},
        {"77 (avahi-daemon) T 1 77 77 0 -1", false},
        {"77 (avahi-daemon) t 1 77 77 0 -1", false},
        {"77 (avahi-daemon) Z 1 77 77 0 -1", false},
        {"77 (avahi-daemon) R 1 77 77 0 -1", true},
        // The name may hold blanks and parentheses of its own.
        {"77 (avahi (x) T) S 1 77", true},
        {"77 (avahi (x) S) T 1 77", false},
    };
    // In the last two lines the state is the letter after the last closing parenthesis. For
    // "(avahi (x) T) S" that is S, running; stopping at the first one would give T and the
    // opposite answer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The temporary stream truncates the old line and is closed at the end of the statement,
        // so the check reads one complete line.
        std::ofstream(stat) << c.line << "\n";
        EXPECT_EQ(check.Running(), c.running);
        EXPECT_EQ(check.MayCall(), c.running);
    }
}

// Within a pass the state read first stands; the next pass, and a call outside any, read it
// again.
TEST_F(DaemonCheckTest, PassReadsTheStateOnce)
{
    MakeProcess(proc.Path(), {"77", "avahi-daemon\n", nullptr});
    const std::string stat = proc.Path() + "/77/stat";
    std::ofstream(stat) << "77 (avahi-daemon) S 1 77\n";
    {
        const quillon::DaemonCheck::Pass pass(check);
        // The first question of the pass fixes the state at S, so the T written next goes unseen
        // until the pass ends with its block.
        EXPECT_TRUE(check.MayCall());
        std::ofstream(stat) << "77 (avahi-daemon) T 1 77\n";
        {
            const quillon::DaemonCheck::Pass inner(check);
            EXPECT_TRUE(check.Running());
        }
        EXPECT_TRUE(check.MayCall()) << "an inner pass ends within the outer one";
    }
    EXPECT_FALSE(check.Running());
    {
        const quillon::DaemonCheck::Pass pass(check);
        EXPECT_FALSE(check.MayCall());
        std::ofstream(stat) << "77 (avahi-daemon) S 1 77\n";
        EXPECT_FALSE(check.Running());
        // A walk of the table, as every ten seconds, reads the state anew.
        g_now += quillon::DaemonCheck::kRecheckMs;
        EXPECT_TRUE(check.Running());
    }
}

// Only a daemon of the caller's network namespace serves its library: another namespace's,
// stopped or not, and one that has exited (its links are gone) leave the verdict alone.
TEST_F(DaemonCheckTest, OnlyADaemonOfThisNetworkCounts)
{
    // A null ns makes the ns directory without its net link. The mkdir results are ignored because
    // MakeProcess has already made the numbered entries; only thread-self is new here.
    const auto network = [&](const std::string& entry, const char* ns) {
        mkdir((proc.Path() + "/" + entry).c_str(), 0755);
        mkdir((proc.Path() + "/" + entry + "/ns").c_str(), 0755);
        if (ns != nullptr) {
            // The link dangles, which symlink allows: as in the real /proc, the namespace is told
            // by the link's text.
            ASSERT_EQ(symlink(ns, (proc.Path() + "/" + entry + "/ns/net").c_str()), 0);
        }
    };
    const auto state = [&](const std::string& entry, char letter) {
        std::ofstream(proc.Path() + "/" + entry + "/stat")
            << entry << " (avahi-daemon) " << letter << " 1 " << entry << "\n";
    };
    // Stands for the caller's own namespace. Entry 77 gets the same link text and so counts; 78
    // gets another and 79 none.
    network("thread-self", "net:[4026531001]");
    for (const char* entry : {"77", "78", "79"}) {
        MakeProcess(proc.Path(), {entry, "avahi-daemon\n", nullptr});
    }
    // These calls have to follow MakeProcess, which fails if the entry's directory is already
    // there.
    network("77", "net:[4026531001]");
    network("78", "net:[4026532002]");
    network("79", nullptr);
    state("77", 'S');
    state("78", 'T');
    state("79", 'Z');
    EXPECT_TRUE(check.Running()) << "another network's stopped daemon and a dead one";
    state("77", 'T');
    state("78", 'S');
    EXPECT_FALSE(check.Running()) << "this network's daemon is stopped";
}

TEST_F(DaemonCheckTest, SlowCallHoldsCallsOffForFiveMinutes)
{
    MakeProcess(proc.Path(), {"77", "mdnsd\n", nullptr});
    const uint32_t start = g_now;
    // Exactly kSlowCallMs after start is still accepted; the limit is passed one millisecond
    // later.
    g_now += quillon::DaemonCheck::kSlowCallMs;
    EXPECT_FALSE(check.CallTook(start)) << "two seconds is not yet slow";
    EXPECT_TRUE(check.MayCall());
    g_now += 1;
    EXPECT_TRUE(check.CallTook(start));
    EXPECT_FALSE(check.CallTook(start)) << "said once";
    EXPECT_FALSE(check.MayCall());
    EXPECT_TRUE(check.Running()) << "the daemon is there, it is only not called";
    // The hold-off counts from the CallTook that reported the slow call, not from start: one
    // millisecond before kHoldOffMs has passed calls are still held off, and at kHoldOffMs they
    // are allowed.
    g_now += quillon::DaemonCheck::kHoldOffMs - 1;
    EXPECT_FALSE(check.MayCall());
    g_now += 1;
    EXPECT_TRUE(check.MayCall());
    EXPECT_FALSE(check.HeldOff());
}

}  // namespace
