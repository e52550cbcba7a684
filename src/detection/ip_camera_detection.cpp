#include "detection/ip_camera_detection.h"

#include <utility>

#include "plugin/host_messages.h"

IPCameraDetection::IPCameraDetection(ktCamDetect::PortEvents& owner) : owner(owner) {}

IPCameraDetection::~IPCameraDetection() = default;

bool IPCameraDetection::SendProbe()
{
    ClearResults();
    return true;
}

const char* IPCameraDetection::NameFor(const std::string& /*key*/)
{
    return nullptr;
}

void IPCameraDetection::Stop()
{
    active = false;
}

void IPCameraDetection::ProcessPendingRecord(CameraRecord&& /*record*/) {}

void IPCameraDetection::BindAdapter(const std::string& adapterMac, const AdapterInfo& adapter)
{
    // pending waits for the owner's next AppendResults and the bases' sockets are closed by
    // Stop, so both are left as they are.
    adapters.clear();
    ClearResults();
    active = true;
    adapters.emplace(adapterMac, adapter);
}

void IPCameraDetection::AddOrUpdateResult(const CameraRecord& record)
{
    const auto existing = results.find(record.mac);
    if (existing != results.end()) {
        existing->second = record;
        return;
    }
    FileResult(record.mac, record);
}

bool IPCameraDetection::FileResult(const std::string& key, const CameraRecord& record)
{
    if (results.count(key) != 0 || !HasRoomForNewRecord(results.size())) {
        return false;
    }
    results.emplace(key, record);
    return true;
}

bool IPCameraDetection::FileResult(const std::string& key, CameraRecord&& record)
{
    if (results.count(key) != 0 || !HasRoomForNewRecord(results.size())) {
        return false;
    }
    results.emplace(key, std::move(record));
    return true;
}

bool IPCameraDetection::QueuePending(CameraRecord record)
{
    if (!HasRoomForNewRecord(pending.size())) {
        return false;
    }
    pending.push_back(std::move(record));
    return true;
}

void IPCameraDetection::ClearResults()
{
    results.clear();
    fullLogged_ = false;
}

bool IPCameraDetection::HasRoomForNewRecord(std::size_t count)
{
    if (count < kMaxResultsPerScan) {
        return true;
    }
    if (!fullLogged_) {
        fullLogged_ = true;
        LogLine(LogUnexpected,
                "%s detection: more than %u cameras in one scan; replies from further cameras "
                "are dropped.",
                Name(), static_cast<unsigned>(kMaxResultsPerScan));
    }
    return false;
}

bool IPCameraDetection::FindAdapterIpByIndex(uint32_t index, quillon::ipaddress* address) const
{
    for (const auto& entry : adapters) {
        if (entry.second.index == index) {
            *address = entry.second.ipAddress;
            return true;
        }
    }
    return false;
}
