#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devconfig/device_config_cache.h"
#include "plugin/host_messages.h"
#include "util/atomic_file.h"
#include "util/json_array_writer.h"

namespace {

constexpr const char* kPortDevicesKey = "PortDevices";
// Appended to the history's name for a history that did not load, kept aside before the
// first write replaces it.
constexpr const char* kDamagedSuffix = ".damaged";

// 0, or the errno of the failure; EEXIST when to names something already.
int RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system or kernel without the flag. Nothing but the plug-in makes names in its
    // directory, and only on the Read thread, so the test and the rename are not raced.
    struct stat status;
    if (::lstat(to.c_str(), &status) == 0) {
        return EEXIST;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Non-blocking, so that a history path that names a FIFO cannot stall the host's thread.
bool ReadRegularFile(const std::string& fileName, std::string& text)
{
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status;
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    text.clear();
    char buffer[8192];
    while (ok) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return ok;
}

// A value that is not valid JSON comes back discarded.
quillon::JsonValue ParseJsonFile(const std::string& fileName)
{
    std::string text;
    if (!ReadRegularFile(fileName, text)) {
        return quillon::JsonValue(quillon::JsonValue::value_t::discarded);
    }
    return quillon::JsonValue::parse(text, nullptr, false);
}

const quillon::JsonValue* PortDevicesOf(const quillon::JsonValue& root)
{
    if (!root.is_object()) {
        return nullptr;
    }
    const auto devices = root.find(kPortDevicesKey);
    if (devices == root.end() || !devices->is_array()) {
        return nullptr;
    }
    return &*devices;
}

}  // namespace

bool DeviceConfigCache::HistoryFileParses(const std::string& fileName) const
{
    const quillon::JsonValue root = ParseJsonFile(fileName);
    return !root.is_discarded() && PortDevicesOf(root) != nullptr;
}

void DeviceConfigCache::LoadPortHistory()
{
    // A save that was interrupted after its pending file was complete left the newest
    // history there.
    std::string fileName = portHistoryFile;
    const std::string pending = quillon::PendingFileName(portHistoryFile);
    if (HistoryFileParses(pending) && std::rename(pending.c_str(), portHistoryFile.c_str()) != 0) {
        fileName = pending;
    }
    const PortHistoryReadResult result = ReadPortHistoryFile(fileName);
    unreadHistoryInPlace = result == PortHistoryUnreadable;
    switch (result) {
    case PortHistoryMissing:
        LogLine(LogFailure, "No %s , creating default.", portHistoryFile.c_str());
        SavePortHistory();
        break;
    case PortHistoryUnreadable:
        LogLine(LogFailure, "Failure trying to parse file %s.", fileName.c_str());
        break;
    case PortHistoryRead:
        break;
    }
}

PortHistoryReadResult DeviceConfigCache::ReadPortHistoryFile(const std::string& fileName)
{
    struct stat status;
    if (::stat(fileName.c_str(), &status) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return PortHistoryMissing;
        }
        // The file may well be there; writing a default over it would lose the history.
        LogLine(LogUnexpected, "Unable to look at %s: %s.", fileName.c_str(), std::strerror(error));
        return PortHistoryUnreadable;
    }
    const quillon::JsonValue root = ParseJsonFile(fileName);
    if (root.is_discarded()) {
        LogLine(LogUnexpected, "JSON Parse error in %s.", fileName.c_str());
        return PortHistoryUnreadable;
    }
    if (!root.is_object()) {
        LogLine(LogUnexpected, "Parsing failed to find a root object in %s.", fileName.c_str());
    }
    const quillon::JsonValue* devices = PortDevicesOf(root);
    if (devices == nullptr) {
        return PortHistoryUnreadable;
    }
    portHistory.clear();
    for (const quillon::JsonValue& element : *devices) {
        if (!element.is_object()) {
            continue;
        }
        PortHistory entry;
        entry.Deserialize(element);
        portHistory.push_back(entry);
    }
    IndexPortHistory();
    return PortHistoryRead;
}

// The file that did not load may be the only copy of a history that is still good, say one
// that a fault of the storage or a hand edit made unreadable for now: it is not written over.
bool DeviceConfigCache::KeepUnreadHistory()
{
    const std::string kept = portHistoryFile + kDamagedSuffix;
    const int error = RenameWithoutReplacing(portHistoryFile, kept);
    if (error == 0) {
        LogLine(LogFailure, "Keeping unreadable %s as %s.", portHistoryFile.c_str(), kept.c_str());
    } else if (error == EEXIST) {
        // The first copy is the one from before the trouble began.
        LogLine(LogFailure, "Unreadable %s not kept, %s already exists.", portHistoryFile.c_str(),
                kept.c_str());
    } else if (error != ENOENT) {
        LogLine(LogFailure, "Unable to keep unreadable %s as %s: %s.", portHistoryFile.c_str(),
                kept.c_str(), std::strerror(error));
        return false;
    }
    unreadHistoryInPlace = false;
    return true;
}

bool DeviceConfigCache::SavePortHistory()
{
    historyPending = false;
    if (unreadHistoryInPlace && !KeepUnreadHistory()) {
        return false;
    }
    quillon::JsonValue root = quillon::JsonValue::object();
    quillon::JsonArrayWriter writer(root, kPortDevicesKey);
    for (const PortHistory& entry : portHistory) {
        writer.Append(entry);
    }
    writer.Commit();
    const std::string text = quillon::SerializeJsonPretty(root);

    const quillon::FileReplaceResult result = quillon::ReplaceFileAtomically(portHistoryFile, text);
    if (result.Replaced()) {
        return true;
    }
    if (result.failed == quillon::FileReplaceStep::Open) {
        LogLine(LogFailure, "Error trying to open file %s for write. ", portHistoryFile.c_str());
    } else {
        LogLine(LogFailure, "Error during write of %s. ", portHistoryFile.c_str());
    }
    return false;
}

void DeviceConfigCache::MarkPortHistoryChanged()
{
    historyPending = true;
    if (historyBatches == 0) {
        SavePortHistory();
    }
}

bool DeviceConfigCache::FlushPortHistory()
{
    return !historyPending || SavePortHistory();
}

void DeviceConfigCache::UpdatePortHistory(HistoryPort port, PortHistory entry)
{
    entry.poeDevice = port.first;
    entry.poePort = port.second;
    if (PortHistory* stored = FindPortHistoryByMac(entry.macAddress)) {
        *stored = entry;
    } else {
        AppendPortHistory(entry);
    }
    MarkPortHistoryChanged();
}

PortHistory* DeviceConfigCache::FindPortHistoryByMac(const std::string& mac)
{
    const auto found = historyByMac.find(mac);
    return found == historyByMac.end() ? nullptr : &portHistory[found->second];
}

HistoryPort DeviceConfigCache::GetHistoryPortOfMac(const std::string& mac) const
{
    const auto found = historyByMac.find(mac);
    return found == historyByMac.end() ? HistoryPort(-1, -1) : portHistory[found->second].Port();
}

void DeviceConfigCache::RemovePortHistoryByMac(const std::string& mac)
{
    const auto found = historyByMac.find(mac);
    if (found != historyByMac.end()) {
        ErasePortHistory(portHistory.begin() + static_cast<std::ptrdiff_t>(found->second));
    }
}

HistoryPort DeviceConfigCache::RemovePortHistoryByDeviceId(int32_t deviceId)
{
    for (auto entry = portHistory.begin(); entry != portHistory.end(); ++entry) {
        if (entry->deviceId == deviceId) {
            const HistoryPort port = entry->Port();
            ErasePortHistory(entry);
            return port;
        }
    }
    return HistoryPort(-1, -1);
}

void DeviceConfigCache::IndexPortHistory()
{
    historyByMac.clear();
    historyByMac.reserve(portHistory.size());
    for (std::size_t position = 0; position < portHistory.size(); ++position) {
        historyByMac.emplace(portHistory[position].macAddress, position);  // the first one stays
    }
}

void DeviceConfigCache::AppendPortHistory(const PortHistory& entry)
{
    historyByMac.emplace(entry.macAddress, portHistory.size());
    portHistory.push_back(entry);
}

void DeviceConfigCache::ErasePortHistory(std::vector<PortHistory>::iterator entry)
{
    const auto position = static_cast<std::size_t>(entry - portHistory.begin());
    const std::string mac = entry->macAddress;
    portHistory.erase(entry);
    for (auto& indexed : historyByMac) {
        if (indexed.second > position) {
            --indexed.second;
        }
    }
    // When the first entry of its MAC went, a later one of the same MAC becomes the first.
    const auto found = historyByMac.find(mac);
    if (found == historyByMac.end() || found->second != position) {
        return;
    }
    historyByMac.erase(found);
    for (std::size_t later = position; later < portHistory.size(); ++later) {
        if (portHistory[later].macAddress == mac) {
            historyByMac.emplace(mac, later);
            return;
        }
    }
}

PortHistoryBatch::PortHistoryBatch(DeviceConfigCache& owner) : cache(owner)
{
    ++cache.historyBatches;
}

PortHistoryBatch::~PortHistoryBatch()
{
    if (--cache.historyBatches != 0) {
        return;
    }
    try {
        cache.FlushPortHistory();
    } catch (...) {
        LogLine(LogFailure, "Error during write of %s. ", cache.portHistoryFile.c_str());
    }
}
