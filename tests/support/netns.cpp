/*
 * Builds throwaway network namespaces by running the ip tool through a shell, and runs commands,
 * functions or programs inside them. Setup steps go through Sh, which turns a failed command into
 * an exception carrying its output, while cleanup calls RunShell and ignores the result. Names
 * start with the process id, which lets a later run recognise and delete what a dead process left
 * behind. A TestNetwork remembers its namespaces and spawned children, and its destructor ends
 * both.
 */
#include "support/netns.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qtest {

namespace {

// Returns the command's exit status, or -1 when the pipe could not be opened or the shell did not
// exit normally. Output is read to its end before pclose, so a command that prints a lot is
// neither blocked nor cut off.
int RunShell(const std::string& command, std::string* output)
{
    std::string full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    std::string text;
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    if (output != nullptr) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProcessAlive(pid_t pid)
{
    // Signal 0 delivers nothing and only checks the target; EPERM means the process exists but
    // belongs to someone else.
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Namespaces left behind by a test process that died without cleaning up.
void RemoveStaleNamespaces()
{
    DIR* dir = opendir("/run/netns");
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (dirent* entry = readdir(dir)) {
        int pid = 0;
        // A name such as "qpi4242-0-1-camera" yields 4242. Deletion waits until the directory is
        // closed, so entries do not vanish while it is being read.
        if (std::sscanf(entry->d_name, "qpi%d-", &pid) == 1 && pid > 0 && !ProcessAlive(pid)) {
            stale.push_back(entry->d_name);
        }
    }
    closedir(dir);
    for (const auto& ns : stale) {
        RunShell("ip netns del " + ns, nullptr);
    }
}

}  // namespace

void Sh(const std::string& command)
{
    std::string output;
    const int rc = RunShell(command, &output);
    if (rc != 0) {
        throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + command +
                                 ": " + output);
    }
}

bool UnderCi()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

bool TestNetwork::Available(std::string* why)
{
    if (geteuid() != 0) {
        *why = "needs root";
        return false;
    }
    if (RunShell("ip -V", nullptr) != 0) {
        *why = "iproute2 missing";
        return false;
    }
    std::string output;
    // Creating a real namespace is the only check that covers missing privileges inside a
    // container; the process id keeps parallel test processes apart.
    const std::string probe = "qpi" + std::to_string(getpid()) + "-probe";
    if (RunShell("ip netns add " + probe, &output) != 0) {
        *why = "ip netns add failed: " + output;
        return false;
    }
    RunShell("ip netns del " + probe, nullptr);
    return true;
}

TestNetwork::TestNetwork()
{
    // Counts the networks of this process, so two of them get different prefixes, such as
    // qpi4242-0 and qpi4242-1.
    static int instances = 0;
    prefix_ = "qpi" + std::to_string(getpid()) + "-" + std::to_string(instances++);
    RemoveStaleNamespaces();
}

TestNetwork::~TestNetwork()
{
    // Children go first: a process still running in a namespace would keep it alive after its name
    // is deleted. waitpid also reaps them, leaving no zombies.
    for (pid_t pid : children_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) {
        RunShell("ip netns del " + *it, nullptr);
    }
}

std::string TestNetwork::AddNamespace(const std::string& role)
{
    const std::string name = prefix_ + "-" + std::to_string(counter_++) + "-" + role;
    Sh("ip netns add " + name);
    // Recorded before the next command, which may throw, so that the destructor still removes the
    // namespace.
    namespaces_.push_back(name);
    Sh("ip -n " + name + " link set lo up");
    return name;
}

void TestNetwork::Link(const std::string& nsA, const std::string& ifA, const std::string& addressA,
                       const std::string& nsB, const std::string& ifB, const std::string& addressB)
{
    // Both ends are created directly inside their namespaces, so the interface names never appear
    // in the machine's own.
    Sh("ip link add " + ifA + " netns " + nsA + " type veth peer name " + ifB + " netns " + nsB);
    if (!addressA.empty()) {
        Sh("ip -n " + nsA + " addr add " + addressA + " dev " + ifA);
    }
    if (!addressB.empty()) {
        Sh("ip -n " + nsB + " addr add " + addressB + " dev " + ifB);
    }
    Sh("ip -n " + nsA + " link set " + ifA + " up");
    Sh("ip -n " + nsB + " link set " + ifB + " up");
}

void TestNetwork::AddBridge(const std::string& ns, const std::string& bridge)
{
    Sh("ip -n " + ns + " link add " + bridge + " type bridge");
    Sh("ip -n " + ns + " link set " + bridge + " up");
}

void TestNetwork::AttachToBridge(const std::string& bridgeNs, const std::string& bridge,
                                 const std::string& ifOut, const std::string& ns,
                                 const std::string& ifIn, const std::string& address)
{
    Link(bridgeNs, ifOut, "", ns, ifIn, address);
    Sh("ip -n " + bridgeNs + " link set " + ifOut + " master " + bridge);
}

int TestNetwork::Exec(const std::string& ns, const std::string& command, std::string* output)
{
    // The command is wrapped in single quotes for the inner shell, so it must not contain one
    // itself.
    return RunShell("ip netns exec " + ns + " sh -c '" + command + "'", output);
}

void TestNetwork::RunIn(const std::string& ns, const std::function<void()>& fn)
{
    std::string error;
    // setns moves only the calling thread, so a short-lived worker enters the namespace and the
    // caller stays where it was. An exception must not leave a thread function, so its message is
    // carried out in error and thrown again after the join, as a runtime_error whatever its first
    // type.
    std::thread worker([&] {
        const std::string path = "/run/netns/" + ns;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            error = "cannot enter " + ns + ": " + std::strerror(errno);
            if (fd >= 0) {
                close(fd);
            }
            return;
        }
        close(fd);
        try {
            fn();
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    worker.join();
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
}

pid_t TestNetwork::Spawn(const std::string& ns, const std::vector<std::string>& argv,
                         const std::string& logFile)
{
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        if (!logFile.empty()) {
            const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log >= 0) {
                dup2(log, 1);
                dup2(log, 2);
                close(log);
            }
        }
        std::vector<char*> args;
        static const char* prefix[] = {"ip", "netns", "exec"};
        for (const char* p : prefix) {
            args.push_back(const_cast<char*>(p));
        }
        args.push_back(const_cast<char*>(ns.c_str()));
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp("ip", args.data());
        // Reached only when ip could not be started. _exit skips the exit handlers and stdio
        // buffers copied from the parent; the caller of Spawn still gets a pid and sees status 127
        // only by waiting.
        _exit(127);
    }
    children_.push_back(pid);
    return pid;
}

void TestNetwork::Kill(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Once reaped, the pid may be reused by the system, so it is dropped here to keep the
    // destructor from killing a stranger.
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (*it == pid) {
            children_.erase(it);
            break;
        }
    }
}

}  // namespace qtest
