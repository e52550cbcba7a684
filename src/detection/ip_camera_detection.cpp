#include "detection/ip_camera_detection.h"

IPCameraDetection::IPCameraDetection(ktCamDetect::PortEvents& owner) : owner(owner) {}

IPCameraDetection::~IPCameraDetection() = default;

bool IPCameraDetection::SendProbe()
{
    results.clear();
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

void IPCameraDetection::ProcessPendingRecord(const CameraRecord& /*record*/) {}

void IPCameraDetection::BindAdapter(const std::string& adapterMac, const AdapterInfo& adapter)
{
    // pending waits for the owner's next AppendResults and the bases' sockets are closed by
    // Stop, so both are left as they are.
    adapters.clear();
    results.clear();
    active = true;
    adapters.emplace(adapterMac, adapter);
}

void IPCameraDetection::AddOrUpdateResult(const CameraRecord& record)
{
    results[record.mac] = record;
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
