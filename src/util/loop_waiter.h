// The manager's wait between passes, behind a seam so a test can count the waits instead of
// sitting through them.
#pragma once

#include <sys/select.h>

namespace quillon {

class LoopWaiter {
public:
    virtual ~LoopWaiter() = default;
    virtual int Select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout);
    virtual void Sleep(unsigned milliseconds);
};

LoopWaiter& SystemLoopWaiter();

}  // namespace quillon
