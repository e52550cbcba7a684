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

// Whether a DNS-SD daemon runs, read at most once per interval and shared by every caller.
class DaemonCheck {
public:
    static constexpr uint32_t kRecheckMs = 10000;

    explicit DaemonCheck(std::string procRoot);
    bool Running();

private:
    std::string procRoot_;
    bool checked_ = false;
    bool running_ = false;
    uint32_t checkedAt_ = 0;
};

// The check of the machine's own /proc.
DaemonCheck& SystemDaemonCheck();

}  // namespace quillon
