// One pass of an owner's select() loop, as the tests drive a client or a request.
#pragma once

#include <sys/select.h>

#include <chrono>
#include <thread>

namespace qtest {

// What a pass saw: the highest descriptor filled in (-1 for none) and what select() returned.
struct SelectSeen {
    int fd = -1;
    int ready = 0;
};

// Fill the sets, select() for at most waitUs and hand the sets to process, emptied when
// nothing was ready. With no socket to wait on there is no select(); a loop on the real clock
// sleeps for idle instead, so that it does not spin.
template <typename Fill, typename Process>
auto SelectPass(Fill fill, Process process, long waitUs,
                std::chrono::milliseconds idle = std::chrono::milliseconds(0),
                SelectSeen* seen = nullptr)
    -> decltype(process(nullptr, nullptr, nullptr))
{
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    const int fd = fill(&readSet, &writeSet, &exceptSet);
    int ready = 0;
    if (fd >= 0) {
        timeval wait{0, waitUs};
        ready = select(fd + 1, &readSet, &writeSet, &exceptSet, &wait);
    } else if (idle.count() > 0) {
        std::this_thread::sleep_for(idle);
    }
    if (seen != nullptr) {
        seen->fd = fd;
        seen->ready = ready;
    }
    if (ready <= 0) {
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
    }
    return process(&readSet, &writeSet, &exceptSet);
}

}  // namespace qtest
