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

// The manager's own wait. Each wait that finds nothing ready puts the thread to sleep, and the
// wake-up costs the thread more than the pass that reads one reply; when replies come one by
// one, as from hundreds of cameras answering a probe over a second, that is most of a scan's
// cost. So while they come closer together than kGatherMs, a wait that finds nothing ready
// lets kGatherMs of them gather first, and one wake-up reads them all. What is ready already
// is never held back, so a backlog is read at full speed; and the whole wait still ends when
// the caller's timeout does.
class GatheringLoopWaiter : public LoopWaiter {
public:
    static constexpr unsigned kGatherMs = 5;

    explicit GatheringLoopWaiter(LoopWaiter& system = SystemLoopWaiter()) : system_(system) {}

    int Select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* timeout) override;
    void Sleep(unsigned milliseconds) override { system_.Sleep(milliseconds); }

private:
    // True, with the sets and the count as select() gives them, when a select() without a
    // wait finds something ready or fails.
    bool TakeReady(int nfds, fd_set* read, fd_set* write, fd_set* except, int* count);

    LoopWaiter& system_;
    // The last wait was ended by a reply within kGatherMs.
    bool dense_ = false;
};

}  // namespace quillon
