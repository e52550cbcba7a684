#include "util/loop_waiter.h"

#include "util/psleep.h"

namespace quillon {

int LoopWaiter::Select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout)
{
    return select(nfds, read, write, except, timeout);
}

void LoopWaiter::Sleep(unsigned milliseconds)
{
    psleep(milliseconds);
}

LoopWaiter& SystemLoopWaiter()
{
    static LoopWaiter waiter;
    return waiter;
}

}  // namespace quillon
