#include "util/process_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <string>
#include <utility>

#include "plugin/clock.h"

namespace quillon {
namespace {

// A process table larger than this is not walked to its end.
constexpr int kMaxProcessEntries = 65536;
constexpr std::size_t kLineBytes = 256;

// The first line of the file without its newline; false when the file does not open.
bool ReadFirstLine(const std::string& path, std::string* line)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return false;
    }
    char buffer[kLineBytes] = {};
    const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    if (!read) {
        line->clear();
        return true;
    }
    *line = buffer;
    const std::size_t newline = line->find('\n');
    if (newline != std::string::npos) {
        line->erase(newline);
    }
    return true;
}

// The process's name; false when neither file gives one.
bool ProcessName(const std::string& directory, std::string* name)
{
    if (ReadFirstLine(directory + "/comm", name)) {
        return true;
    }
    std::string status;
    if (!ReadFirstLine(directory + "/status", &status)) {
        return false;
    }
    static const char kPrefix[] = "Name:\t";
    if (status.compare(0, sizeof kPrefix - 1, kPrefix) != 0) {
        return false;
    }
    *name = status.substr(sizeof kPrefix - 1);
    return true;
}

// The state letter of /proc/<id>/stat, after the name in parentheses (which may itself hold
// blanks and parentheses); '?' when the file gives none, 0 when the process is gone.
char ProcessState(const std::string& directory)
{
    std::string stat;
    if (!ReadFirstLine(directory + "/stat", &stat)) {
        return access(directory.c_str(), F_OK) == 0 ? '?' : 0;
    }
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// The network namespace a /proc link names, "net:[<inode>]"; empty with errno set when the
// link cannot be read.
std::string NetworkNamespace(const std::string& directory)
{
    char link[kLineBytes];
    const ssize_t length = readlink((directory + "/ns/net").c_str(), link, sizeof link - 1);
    if (length <= 0) {
        return std::string();
    }
    return std::string(link, static_cast<std::size_t>(length));
}

// A daemon of another network namespace answers another system's bus, and a daemon of another
// test or container that is stopped or has died must not silence this one. A process whose
// link is gone has exited (a zombie keeps no namespaces): it is no daemon either. One whose
// link may not be read (another user's, for a caller without the right) is kept: it cannot be
// told apart.
void KeepThisNetworksDaemons(const std::string& procRoot, std::vector<int>* pids)
{
    const std::string own = NetworkNamespace(procRoot + "/thread-self");
    if (own.empty()) {
        return;
    }
    std::vector<int> kept;
    for (int pid : *pids) {
        const std::string theirs = NetworkNamespace(procRoot + "/" + std::to_string(pid));
        if (theirs.empty() ? errno != ENOENT : theirs == own) {
            kept.push_back(pid);
        }
    }
    pids->swap(kept);
}

bool Asleep(char state)
{
    return state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == 0;
}

}  // namespace

const std::set<std::string>& DnsSdDaemonNames()
{
    static const std::set<std::string> names = {"mdnsd", "avahi-daemon"};
    return names;
}

bool FindProcessesByName(const std::string& procRoot, const std::set<std::string>& names,
                         std::vector<int>* pids)
{
    DIR* directory = opendir(procRoot.c_str());
    if (directory == nullptr) {
        return false;
    }
    bool anyName = false;
    int walked = 0;
    while (walked < kMaxProcessEntries) {
        // The 64-bit form: a 32-bit readdir fails where the file system hands out 64-bit
        // directory positions (a tree of files on ext4 read by a 32-bit program under qemu-user).
        const dirent64* entry = readdir64(directory);
        if (entry == nullptr) {
            break;
        }
        ++walked;
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        std::string name;
        if (!ProcessName(procRoot + "/" + entry->d_name, &name)) {
            continue;
        }
        anyName = true;
        if (names.count(name) != 0) {
            pids->push_back(std::atoi(entry->d_name));
        }
    }
    closedir(directory);
    return anyName;
}

DaemonCheck::Pass::Pass(DaemonCheck& check) : check_(check)
{
    ++check_.passes_;
}

DaemonCheck::Pass::~Pass()
{
    if (--check_.passes_ == 0) {
        check_.awakeKnown_ = false;
    }
}

DaemonCheck::DaemonCheck(std::string procRoot) : procRoot_(std::move(procRoot)) {}

bool DaemonCheck::Running()
{
    const uint32_t now = GetTickCount();
    if (!checked_ || TimeoutElapsed(checkedAt_, kRecheckMs)) {
        pids_.clear();
        FindProcessesByName(procRoot_, DnsSdDaemonNames(), &pids_);
        KeepThisNetworksDaemons(procRoot_, &pids_);
        checked_ = true;
        checkedAt_ = now;
        awakeKnown_ = false;
    }
    return !pids_.empty() && Awake();
}

bool DaemonCheck::Awake()
{
    if (passes_ == 0) {
        return AllAwake();
    }
    if (!awakeKnown_) {
        awake_ = AllAwake();
        awakeKnown_ = true;
    }
    return awake_;
}

bool DaemonCheck::AllAwake() const
{
    for (int pid : pids_) {
        if (Asleep(ProcessState(procRoot_ + "/" + std::to_string(pid)))) {
            return false;
        }
    }
    return true;
}

bool DaemonCheck::HeldOff()
{
    if (heldOff_ && TimeoutElapsed(heldOffAt_, kHoldOffMs)) {
        heldOff_ = false;
    }
    return heldOff_;
}

bool DaemonCheck::MayCall()
{
    return !HeldOff() && Running();
}

bool DaemonCheck::CallTook(uint32_t startedAt)
{
    const uint32_t now = GetTickCount();
    if (heldOff_ || static_cast<uint32_t>(now - startedAt) <= kSlowCallMs) {
        return false;
    }
    heldOff_ = true;
    heldOffAt_ = now;
    return true;
}

DaemonCheck& SystemDaemonCheck()
{
    static DaemonCheck check("/proc");
    return check;
}

}  // namespace quillon
