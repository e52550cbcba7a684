// Network namespaces joined by veth pairs, made by a test and removed again when it ends.
// Everything a network test does (sockets, broadcasts, ARP entries, routes) happens inside
// the namespaces made here, never in the machine's own.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qtest {

class TestNetwork {
public:
    TestNetwork();
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    // False, with the reason, where namespaces cannot be made (not root, no iproute2).
    static bool Available(std::string* why);

    // A new namespace with its loopback up; returns its unique name.
    std::string AddNamespace(const std::string& role);

    // A veth pair between two namespaces; an address such as "192.0.2.1/24" is set when not
    // empty. Interface names are at most 15 characters.
    void Link(const std::string& nsA, const std::string& ifA, const std::string& addressA,
              const std::string& nsB, const std::string& ifB, const std::string& addressB);

    // A bridge in ns; Link a namespace to it with AttachToBridge.
    void AddBridge(const std::string& ns, const std::string& bridge);
    // A veth pair whose one end (ifOut, in bridgeNs) joins bridge and whose other end is ifIn
    // in ns with the address.
    void AttachToBridge(const std::string& bridgeNs, const std::string& bridge,
                        const std::string& ifOut, const std::string& ns, const std::string& ifIn,
                        const std::string& address);

    // Runs a shell command inside ns; returns its exit status. Output goes to *output when
    // given.
    int Exec(const std::string& ns, const std::string& command, std::string* output = nullptr);

    // Runs fn on a thread that has entered ns: sockets it opens and kernel tables it changes
    // are the namespace's.
    void RunIn(const std::string& ns, const std::function<void()>& fn);

    // Starts a program inside ns; it is killed when the network is torn down.
    pid_t Spawn(const std::string& ns, const std::vector<std::string>& argv,
                const std::string& logFile = "");
    void Kill(pid_t pid);

    const std::vector<std::string>& Namespaces() const { return namespaces_; }

private:
    std::string prefix_;
    int counter_ = 0;
    std::vector<std::string> namespaces_;
    std::vector<pid_t> children_;
};

// Runs a command in the machine's own namespace only for setting namespaces up; throws on a
// non-zero exit.
void Sh(const std::string& command);

// True when the environment's CI is "true". There a test that finds the machine without
// something it needs fails instead of skipping, so that such a machine cannot turn the suite
// green.
bool UnderCi();

}  // namespace qtest

// Ends the current test because the machine lacks what it needs: a skip, or under CI a
// failure. what is streamed into the message (it may hold further <<).
#define QTEST_LACKING(what)                                                       \
    do {                                                                          \
        if (::qtest::UnderCi()) {                                                 \
            GTEST_FAIL() << what << " (under CI a test that cannot run fails)";   \
        }                                                                         \
        GTEST_SKIP() << what;                                                     \
    } while (0)

// Ends the current test where namespaces cannot be made.
#define QTEST_REQUIRE_NETNS()                                            \
    do {                                                                 \
        std::string why_;                                                \
        if (!::qtest::TestNetwork::Available(&why_)) {                   \
            QTEST_LACKING("network namespaces unavailable: " << why_);   \
        }                                                                \
    } while (0)
