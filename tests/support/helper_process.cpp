#include "support/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/emulation.h"

namespace qtest {

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds readyTimeout)
    : command_(EmulatedCommand(program))
{
    command_.insert(command_.end(), arguments.begin(), arguments.end());
    // Built before the fork: the child of a threaded process may only make async-signal-safe
    // calls until it execs.
    std::vector<char*> argv;
    for (std::string& word : command_) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(ready[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    ready_ = pid_ > 0 && poll(&wait, 1, static_cast<int>(readyTimeout.count())) == 1 &&
             read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

HelperProcess::~HelperProcess()
{
    Kill();
}

bool HelperProcess::Kill(int* status)
{
    if (pid_ <= 0) {
        return false;
    }
    const bool killed = kill(pid_, SIGKILL) == 0;
    int waited = 0;
    const bool reaped = waitpid(pid_, &waited, 0) == pid_;
    pid_ = -1;
    if (status != nullptr) {
        *status = waited;
    }
    return killed && reaped;
}

}  // namespace qtest
