// A helper program that a test starts and later kills, for instance in the middle of its
// saves. The helper reports that it is ready by writing one byte to its standard output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qtest {

class HelperProcess {
public:
    // Starts program with arguments and returns once the helper has reported ready, or
    // after readyTimeout. A cross build's ARM helpers run under the emulator
    // (EmulatedCommand), which makes them slow to start.
    HelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds readyTimeout);
    // A helper still running is killed.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // False when the helper could not be started or did not report ready in time.
    bool Ready() const { return ready_; }
    // The command line it was started with.
    const std::vector<std::string>& Command() const { return command_; }
    // Kills the helper with SIGKILL and waits for it to end; true when both worked. status
    // receives the wait status.
    bool Kill(int* status = nullptr);

private:
    std::vector<std::string> command_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace qtest
