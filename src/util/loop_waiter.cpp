#include "util/loop_waiter.h"

#include "plugin/clock.h"
#include "util/psleep.h"

namespace quillon {

namespace {

void CopySet(const fd_set* from, fd_set* to)
{
    if (from != nullptr) {
        *to = *from;
    }
}

fd_set* OrNull(const fd_set* given, fd_set* copy)
{
    return given != nullptr ? copy : nullptr;
}

long long Microseconds(const timeval& time)
{
    return static_cast<long long>(time.tv_sec) * 1000000 + time.tv_usec;
}

}  // namespace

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

int GatheringLoopWaiter::Select(int nfds, fd_set* read, fd_set* write, fd_set* except,
                                timeval* timeout)
{
    int count = 0;
    if (TakeReady(nfds, read, write, except, &count)) {
        return count;
    }
    if (timeout == nullptr) {
        return system_.Select(nfds, read, write, except, timeout);
    }
    timeval rest = *timeout;
    const long long gatherUs = static_cast<long long>(kGatherMs) * 1000;
    if (dense_ && Microseconds(rest) > gatherUs) {
        system_.Sleep(kGatherMs);
        if (TakeReady(nfds, read, write, except, &count)) {
            return count;
        }
        const long long left = Microseconds(rest) - gatherUs;
        rest.tv_sec = static_cast<time_t>(left / 1000000);
        rest.tv_usec = static_cast<suseconds_t>(left % 1000000);
    }
    const uint32_t start = GetTickCount();
    count = system_.Select(nfds, read, write, except, &rest);
    dense_ = count > 0 && !TimeoutElapsed(start, kGatherMs);
    return count;
}

bool GatheringLoopWaiter::TakeReady(int nfds, fd_set* read, fd_set* write, fd_set* except,
                                    int* count)
{
    fd_set readCopy;
    fd_set writeCopy;
    fd_set exceptCopy;
    CopySet(read, &readCopy);
    CopySet(write, &writeCopy);
    CopySet(except, &exceptCopy);
    timeval now{0, 0};
    *count = system_.Select(nfds, OrNull(read, &readCopy), OrNull(write, &writeCopy),
                            OrNull(except, &exceptCopy), &now);
    if (*count == 0) {
        return false;
    }
    CopySet(OrNull(read, &readCopy), read);
    CopySet(OrNull(write, &writeCopy), write);
    CopySet(OrNull(except, &exceptCopy), except);
    return true;
}

}  // namespace quillon
