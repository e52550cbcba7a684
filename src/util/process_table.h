// Which processes run, read from a /proc tree.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quillon {

// The daemons that answer the DNS-SD client library: Apple's and Avahi's.
const std::set<std::string>& DnsSdDaemonNames();

// Appends the id of every process under procRoot whose name is one of names. The name is the
// first line of <id>/comm, or, when that file does not open, the "Name:" line of <id>/status.
// True when at least one process name was read.
bool FindProcessesByName(const std::string& procRoot, const std::set<std::string>& names,
                         std::vector<int>* pids);

// Whether the DNS-SD daemon can be called, shared by every caller. The client library waits
// for the daemon's answer on the caller's thread, so a daemon that is stopped, or one that
// has just let a call wait, is not called at all for a while.
class DaemonCheck {
public:
    static constexpr uint32_t kRecheckMs = 10000;
    static constexpr uint32_t kSlowCallMs = 2000;
    static constexpr uint32_t kHoldOffMs = 300000;

    // While a Pass lives, the daemons' state is read at the first call and stands for the
    // rest: the detectors of one loop pass ask one after another, microseconds apart, and each
    // read of a process's state costs the kernel more than the question is worth when every
    // datagram makes a pass of its own. A walk of the process table starts the read anew.
    class Pass {
    public:
        explicit Pass(DaemonCheck& check);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        DaemonCheck& check_;
    };

    explicit DaemonCheck(std::string procRoot);
    // A daemon process of the caller's network namespace exists and none is stopped or a
    // zombie. The process table is walked at most once per kRecheckMs; the state of the
    // processes it found is read on every call (once per Pass), because a stopped daemon
    // would hold the caller until the bus gives up.
    bool Running();
    // Running, and no call was slow within the last kHoldOffMs.
    bool MayCall();
    // Called after each library call that began at startedAt. True for the call that turns
    // out slow, from which on calls are held off; the caller says so once.
    bool CallTook(uint32_t startedAt);
    bool HeldOff();

private:
    bool AllAwake() const;
    bool Awake();

    std::string procRoot_;
    bool checked_ = false;
    uint32_t checkedAt_ = 0;
    std::vector<int> pids_;
    int passes_ = 0;
    bool awakeKnown_ = false;
    bool awake_ = false;
    bool heldOff_ = false;
    uint32_t heldOffAt_ = 0;
};

// The check of the machine's own /proc.
DaemonCheck& SystemDaemonCheck();

}  // namespace quillon
