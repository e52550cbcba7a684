// What happens to each camera a finished scan on a PoE-managed adapter found: on which port
// it sits, what the device configuration and the port history say about it, and whether it
// is added, left alone, swapped in or first moved into the adapter's subnet.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "detection/detection_helpers.h"
#include "detection/ip_camera_detection.h"
#include "devconfig/device_config_cache.h"
#include "devconfig/device_id.h"
#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "portevents/commands.h"
#include "portevents/port_events.h"

namespace ktCamDetect {

namespace {

// The host's generic ONVIF driver: any vendor's own detector knows the camera better.
constexpr uint32_t kOnvifPluginId = 0x1A0000;

using Candidate = std::pair<CameraRecord*, IPCameraDetection*>;

bool IsUnicastHostAddress(const quillon::ipaddress& ip)
{
    const uint8_t first = ip[0];
    if (ip.IsZero() || first == 127 || first >= 224) {
        return false;  // none, loopback, multicast, reserved and the limited broadcast
    }
    return true;
}

// A discovery reply can claim any address. Its ARP entry would first delete the kernel's
// entries and host routes for that address on every interface, so the addresses the server
// itself lives by are never taken from a reply.
bool IsServerNetworkAddress(const quillon::ipaddress& ip)
{
    if (!IsUnicastHostAddress(ip)) {
        return true;
    }
    for (const auto& entry : Adapters()) {
        const AdapterInfo& adapter = entry.second;
        if (ip == adapter.ipAddress || ip == adapter.gateway || ip == adapter.dns1) {
            return true;
        }
        const uint32_t mask = adapter.netmask.NetworkOrder();
        const uint32_t broadcast = adapter.ipAddress.NetworkOrder() | ~mask;
        if (mask != 0 && ip.NetworkOrder() == broadcast) {
            return true;
        }
    }
    return false;
}

// The addresses a configured device of another camera has, or that the analysis took for
// another camera it added. A camera's own address is always reserved by its own record, so
// a reservation counts against a camera only when someone else holds the address.
bool IsReservedByAnother(const PortEvents& port, const std::string& ip, const std::string& mac)
{
    const DeviceConfigCache& cache = port.manager->deviceConfig;
    if (!cache.IsIpAddressReserved(ip)) {
        return false;
    }
    bool ownRecord = false;
    for (const auto& entry : cache.Devices()) {
        const ConfigRecord& device = *entry.second;
        if (device.ipAddress != ip) {
            continue;
        }
        if (!CaseInsensitiveLess::Equal(device.Serial, mac)) {
            return true;
        }
        ownRecord = true;
    }
    if (ownRecord) {
        return false;
    }
    const auto taken = port.reservedForCamera.find(ip);
    return taken == port.reservedForCamera.end() || taken->second != mac;
}

// The verdict for one camera on one of the adapter's pending ports.
class CameraAnalysis {
public:
    CameraAnalysis(PortEvents& owner, CameraRecord& camera, IPCameraDetection& detector,
                   const PoePort& port)
        : owner_(owner),
          cache_(owner.manager->deviceConfig),
          camera_(camera),
          detector_(detector),
          port_(port),
          mac_(camera.mac),
          ip_(IpToString(camera.ip)),
          portText_(PortToString(port))
    {
    }

    BusinessLogicResult Run()
    {
        // Copies: the history entries move as soon as the analysis writes the history.
        const PortOccupancy occupancy = cache_.GetDevicesOnPort(port_.first, port_.second, mac_);
        if (occupancy.enabledIndex >= 0) {
            enabled_ = *occupancy.entries[static_cast<std::size_t>(occupancy.enabledIndex)];
        }
        cameraOnPort_ = occupancy.cameraOnPort;
        if (occupancy.cameraEntry != nullptr) {
            cameraEntry_ = *occupancy.cameraEntry;
        }
        if (const ConfigRecordPtr device = cache_.GetDeviceRecordByMac(mac_)) {
            result_.record = std::make_shared<ConfigRecord>(*device);
        }
        if (enabled_) {
            OnEnabledPort();
        } else {
            OnPortWithoutEnabledCamera();
        }
        return result_;
    }

private:
    // Step 7: a camera is recorded as the enabled one of the port.
    void OnEnabledPort()
    {
        if (enabled_->macAddress == mac_) {
            OnOwnPort();
        } else if (cameraOnPort_) {
            LogLine(LogProgress,
                    "Previously disabled camera %s on port %s has been plugged back in, enable "
                    "swapped",
                    mac_.c_str(), portText_.c_str());
            Answer(EnableSwap, &*enabled_);
        } else {
            OnOtherCamerasPort();
        }
    }

    void OnOwnPort()
    {
        if (owner_.UpdateWrongSubnetCamera(camera_, result_.record, port_)) {
            Answer(ReAddress);
        } else if (enabled_->ipAddress != ip_ || !owner_.IsRecordInNicSubnet(ip_)) {
            LogLine(LogDetail,
                    "Camera %s on port %s with address %s is existing and enabled: updateing "
                    "config and stopping scan",
                    mac_.c_str(), portText_.c_str(), ip_.c_str());
            Release();
            Reserve();
            Answer(AddCamera);
        } else {
            LogLine(LogDetail,
                    "Camera %s on port %s with address %s is existing and enabled: ignoring "
                    "discovery result and stopping scan",
                    mac_.c_str(), portText_.c_str(), ip_.c_str());
            Release();
        }
    }

    void OnOtherCamerasPort()
    {
        result_.record = cache_.GetPluginRecord(camera_.pluginId, camera_.oem);
        if (!result_.record) {
            NoDefaults();
            return;
        }
        const bool adapterKnown = Adapters().find(owner_.adapterMac) != Adapters().end();
        if (adapterKnown &&
            (!owner_.IsIpInNicSubnet(camera_.ip) || cache_.IsIpAddressReserved(ip_))) {
            PortHistory entry(*result_.record, port_.first, port_.second);
            entry.macAddress = mac_;
            entry.ipAddress = ip_;
            entry.enabled = 1;
            cache_.UpdatePortHistory(HistoryPort(port_.first, port_.second), entry);
            LogWrongSubnet();
            Answer(ReAddress, &*enabled_);
            return;
        }
        LogLine(LogProgress, "Replaceing camera %s on port %s with %s.",
                enabled_->macAddress.c_str(), portText_.c_str(), mac_.c_str());
        Release();
        Reserve();
        Answer(EnableSwap, &*enabled_);
    }

    // Step 8: nobody is enabled on the port.
    void OnPortWithoutEnabledCamera()
    {
        const ConfigRecordPtr& device = result_.record;
        const bool usableEntry =
            cameraEntry_ && (cameraEntry_->enabled == 1 || cameraEntry_->enabled == 0);
        if (cameraOnPort_) {
            LogLine(LogProgress,
                    "Previously disabled camera %s on port %s discovered, not auto enabling",
                    mac_.c_str(), portText_.c_str());
            Release();
        } else if (device && (device->poeDevice < 0 || device->poePort < 0)) {
            LogLine(LogDetail,
                    "Camera %s on port %s with address %s is existing but not in history: "
                    "updating history",
                    mac_.c_str(), portText_.c_str(), ip_.c_str());
            cache_.UpdatePortHistory(HistoryPort(port_.first, port_.second),
                                     PortHistory(*device, port_.first, port_.second));
        } else if (usableEntry) {
            OnMovedCamera();
        } else if (device) {
            LogLine(LogProgress, "Confused. No logic for this case %s on port %s, ignoreing",
                    mac_.c_str(), portText_.c_str());
            Release();
        } else {
            OnNewCamera();
        }
    }

    void OnMovedCamera()
    {
        if (cameraEntry_->enabled == 1) {
            LogLine(LogDetail,
                    "Camera %s on port %s with address %s was existing on differnt port: moving",
                    mac_.c_str(), portText_.c_str(), ip_.c_str());
        } else {
            LogLine(LogDetail,
                    "Camera %s on port %s with address %s was existing on differnt port: moving "
                    "and enabling",
                    mac_.c_str(), portText_.c_str(), ip_.c_str());
        }
        Release();
        // The test may fill in the plug-in's defaults; the answer keeps the record as it was.
        ConfigRecordPtr probe = result_.record;
        const bool move = owner_.UpdateWrongSubnetCamera(camera_, probe, port_);
        Answer(move ? ReAddress : MovedHere, &*cameraEntry_);
    }

    void OnNewCamera()
    {
        result_.record = cache_.GetPluginRecord(camera_.pluginId, camera_.oem);
        if (!result_.record) {
            NoDefaults();
            return;
        }
        result_.record->Serial = mac_;
        result_.record->ipAddress = ip_;
        LogLine(LogProgress, "Port events on %s. Found default parameters for detectorModel %s and OEM %s",
                owner_.adapterMac.c_str(), detector_.Name(), camera_.oem.c_str());
        if (owner_.UpdateWrongSubnetCamera(camera_, result_.record, port_)) {
            cache_.UpdatePortHistory(HistoryPort(port_.first, port_.second),
                                     PortHistory(*result_.record, port_.first, port_.second));
            LogWrongSubnet();
            Answer(ReAddress);
        } else if (cache_.IsIpAddressReserved(ip_)) {
            LogLine(LogFailure, "IP CONFLICT : Camera %s on port %s with address %s. Ignoring",
                    mac_.c_str(), portText_.c_str(), ip_.c_str());
            Release();
        } else {
            Release();
            Reserve();
            LogLine(LogProgress, "Adding camera %s on port %s with address %s to plugin %s",
                    mac_.c_str(), portText_.c_str(), ip_.c_str(), detector_.Name());
            Answer(AddCamera);
        }
    }

    void NoDefaults()
    {
        if (camera_.oem.empty()) {
            LogLine(LogFailure, "Port events on %s. Did not find default parameters for detectorModel %s",
                    portText_.c_str(), detector_.Name());
        } else {
            LogLine(LogFailure,
                    "Port events on %s. Did not find default parameters for detectorModel %s and "
                    "OEM %s",
                    portText_.c_str(), detector_.Name(), camera_.oem.c_str());
        }
        Release();
        result_.record.reset();
    }

    void LogWrongSubnet() const
    {
        LogLine(LogProgress,
                "Camera %s on port %s with address %s is on wrong subnet. Updateing camera "
                "network settings",
                mac_.c_str(), portText_.c_str(), ip_.c_str());
    }

    void Answer(BusinessLogicAction action, const PortHistory* other = nullptr)
    {
        result_.action = action;
        if (other != nullptr) {
            result_.other = *other;
            result_.otherValid = true;
        }
    }

    void Release() { owner_.pendingPorts.erase(port_); }

    void Reserve()
    {
        cache_.ReserveIpAddress(ip_);
        owner_.reservedForCamera[ip_] = mac_;
    }

    PortEvents& owner_;
    DeviceConfigCache& cache_;
    CameraRecord& camera_;
    IPCameraDetection& detector_;
    const PoePort port_;
    const std::string mac_;
    const std::string ip_;
    const std::string portText_;
    std::optional<PortHistory> enabled_;
    bool cameraOnPort_ = false;
    std::optional<PortHistory> cameraEntry_;
    BusinessLogicResult result_;
};

}  // namespace

void PortEvents::DoPostDiscoveryProcessing()
{
    LogLine(LogProgress, "Port events. Doing post discovery processing on MAC %s",
            adapterMac.c_str());
    addressedCameraOfPort.clear();
    DeviceConfigCache& cache = manager->deviceConfig;
    // Ordered by port, so that which of several re-addressed cameras survives a pass does
    // not depend on a hash layout.
    std::map<PoePort, Candidate> candidates;
    for (const auto& detector : detectors) {
        for (auto& entry : detector->results) {
            CameraRecord& camera = entry.second;
            const std::string ip = IpToString(camera.ip);
            if (!cache.HasPlugin(camera.pluginId)) {
                LogLine(LogProgress, " %s: %s camera %s @ %s IGNORED because Plugin with ID 0x%x not loaded",
                        adapterMac.c_str(), detector->Name(), camera.mac.c_str(), ip.c_str(),
                        camera.pluginId);
                continue;
            }
            LogLine(LogDetail, " %s: %s found camera %s @ %s  handled by plugin %x",
                    adapterMac.c_str(), detector->Name(), camera.mac.c_str(), ip.c_str(),
                    camera.pluginId);
            if (camera.mac.empty()) {
                LogLine(LogUnexpected,
                        " %s: %s found camera with empty MAC address @ %s  handled by plugin %x",
                        adapterMac.c_str(), detector->Name(), ip.c_str(), camera.pluginId);
                continue;
            }
            if (!IsPoeManaged()) {
                continue;
            }
            LogLine(LogDetail, "%s: Adapter is Auto-add", adapterMac.c_str());
            if (IsServerNetworkAddress(camera.ip)) {
                LogLine(LogUnexpected,
                        " %s: %s camera %s @ %s IGNORED because the address is not a camera's",
                        adapterMac.c_str(), detector->Name(), camera.mac.c_str(), ip.c_str());
                continue;
            }
            arpManager->SetArp(GetAdapterAddress(), Adapters(), ip, camera.mac);
            NormalizeMacText(camera.mac);
            const PoePort port = FindCameraPort(camera.mac);
            if (port.first < 0 || port.second < 0) {
                LogLine(LogDetail, "%s: POE port id %s is unknown", adapterMac.c_str(),
                        PortToString(port).c_str());
                continue;
            }
            AddressRecord found;
            found.deviceNumber = port.first;
            found.addressNumber = port.second;
            found.mac = camera.mac;
            found.address = ip;
            found.flag = 1;
            manager->UpdateOrAddRecord(found);
            auto candidate = candidates.find(port);
            if (candidate == candidates.end()) {
                candidates.emplace(port, Candidate(&camera, detector.get()));
            } else if (candidate->second.first->pluginId == kOnvifPluginId) {
                candidate->second = Candidate(&camera, detector.get());
            }
        }
    }
    for (const auto& entry : candidates) {
        CameraRecord* camera = entry.second.first;
        IPCameraDetection* detector = entry.second.second;
        if (camera == nullptr || detector == nullptr) {
            continue;
        }
        NormalizeMacText(camera->mac);
        const BusinessLogicResult result = AnalyseBusinessLogic(camera, detector);
        ActOnVerdict(*camera, *detector, entry.first, result);
    }
}

PoePort PortEvents::FindCameraPort(const std::string& mac)
{
    if (IsSwitchMode()) {
        LogLine(LogDetail, "%s: Adapter is a switch", adapterMac.c_str());
        const int group = GetFirstPortGroup();
        bool remembered = false;
        PoePort port = kNoPort;
        for (AddressRecord& record : manager->addressRecords) {
            if (record.mac != mac) {
                continue;
            }
            if (record.deviceNumber == group) {
                record.flag = 1;
                port = PoePort(record.deviceNumber, record.addressNumber);
                remembered = true;
            } else {
                record.flag = 0;
            }
        }
        if (!remembered) {
            LogLine(LogDetail, "%s: Discovery is missing discoveryPortInfo", adapterMac.c_str());
        }
        return port;
    }
    if (adapterPorts.empty()) {
        LogLine(LogDetail, "%s: Dedicated POE Adapter missing poeport info", adapterMac.c_str());
        return kNoPort;
    }
    const PoePort port = *adapterPorts.begin();
    LogLine(LogDetail, "%s: Dedicated POE Adapter handles port %s", adapterMac.c_str(),
            PortToString(port).c_str());
    return port;
}

void PortEvents::ActOnVerdict(const CameraRecord& camera, const IPCameraDetection& detector,
                              const PoePort& port, const BusinessLogicResult& result)
{
    switch (result.action) {
    case ReAddress:
        FileReAddress(camera, port, result);
        break;
    case EnableSwap:
        if (result.otherValid) {
            manager->AutoDisableDevice(DeviceIdPluginId(result.other.deviceId),
                                       DeviceIdNumber(result.other.deviceId),
                                       result.other.ipAddress);
        }
        if (result.record) {
            AddFoundCamera(camera, detector, *result.record);
        }
        break;
    case AddCamera:
    case MovedHere:
        if (result.record) {
            AddFoundCamera(camera, detector, *result.record);
        }
        break;
    case Ignore:
        break;
    }
}

void PortEvents::AddFoundCamera(const CameraRecord& camera, const IPCameraDetection& detector,
                                const ConfigRecord& record)
{
    manager->AddCameraToSystem(camera.pluginId, camera.mac, IpToString(camera.ip), record.Port,
                               record.username, record.password, detector.Name(), camera.oem,
                               commands.FrontTrigger(), this);
}

void PortEvents::FileReAddress(const CameraRecord& camera, const PoePort& port,
                               const BusinessLogicResult& result)
{
    const auto adapter = Adapters().find(adapterMac);
    if (adapter == Adapters().end()) {
        return;
    }
    DiscardIpChangeRequests();
    IpChangeParams params;
    FillAddressingTarget(adapter->second, params);
    if (params.ipTo == "0.0.0.0") {
        LogLine(LogFailure, "No more IP's available on adapter %s with subnet %s",
                params.nic.c_str(), params.netmask.c_str());
        return;
    }
    if (!result.record) {
        return;
    }
    const std::string ip = IpToString(camera.ip);
    params.ipFrom = ip;
    params.mac = camera.mac;
    params.username = result.record->username;
    params.password = result.record->password;
    if (!ProcessNewIpChangeRequest(camera.pluginId, camera.oem, params)) {
        return;
    }
    addressedCameraOfPort[port] = camera.mac;
    // One waiting addressing command serves every request filed before it runs.
    if (!commands.ContainsWaiting(typeid(AddressCameras))) {
        commands.InsertNext(
            std::make_shared<AddressCameras>(manager, this, commands.FrontTrigger()));
    }
    manager->SaveConfig();
    LogLine(LogProgress,
            "Port events. Addressing newly discovered camera on MAC %s. Camera IP %s, MAC %s, "
            "Target IP %s, Mask %s, Gateway %s, DNS %s",
            adapterMac.c_str(), ip.c_str(), camera.mac.c_str(),
            params.dhcp ? "DHCP" : params.ipTo.c_str(), params.netmask.c_str(),
            params.gateway.c_str(), params.dns.c_str());
}

void PortEvents::DiscardIpChangeRequests()
{
    // Destroying a request closes its connection; what it set in the kernel stays unless it
    // is removed here.
    for (const auto& entry : ipChangeRequests) {
        for (const auto& request : entry.second) {
            request->StopHttpWork();
            request->RemoveNetworkTables();
        }
    }
    ipChangeRequests.clear();
}

bool PortEvents::PendingPortsNeedRescan() const
{
    for (const PoePort& port : pendingPorts) {
        const auto addressed = addressedCameraOfPort.find(port);
        if (addressed == addressedCameraOfPort.end() || !HasRequestForMac(addressed->second)) {
            return true;
        }
    }
    return false;
}

bool PortEvents::HasRequestForMac(const std::string& mac) const
{
    for (const auto& entry : ipChangeRequests) {
        for (const auto& request : entry.second) {
            if (request->mac == mac) {
                return true;
            }
        }
    }
    return false;
}

BusinessLogicResult PortEvents::AnalyseBusinessLogic(CameraRecord* camera,
                                                     IPCameraDetection* detector)
{
    if (camera == nullptr || detector == nullptr) {
        LogLine(LogFailure, "AnalyseBusinessLogic called without a camera");
        return BusinessLogicResult();
    }
    if (camera->mac.empty()) {
        LogLine(LogProgress, "Discover without a MAC address is being ignored");
        return BusinessLogicResult();
    }
    std::optional<AddressRecord> info = manager->deviceConfig.FindAddressRecordByMac(camera->mac);
    if (!info) {
        LogLine(LogFailure, "AnalyseBusinessLogic missing poe port info.");
        return BusinessLogicResult();
    }
    if (!IsSwitchMode() && !adapterPorts.empty()) {
        info->deviceNumber = adapterPorts.begin()->first;
        info->addressNumber = adapterPorts.begin()->second;
        manager->UpdateOrAddRecord(*info);
    }
    const PoePort port(info->deviceNumber, info->addressNumber);
    if (pendingPorts.count(port) == 0) {
        return BusinessLogicResult();
    }
    CameraAnalysis analysis(*this, *camera, *detector, port);
    return analysis.Run();
}

bool PortEvents::UpdateWrongSubnetCamera(const CameraRecord& camera, ConfigRecordPtr& record,
                                         const PoePort& port)
{
    if (Adapters().find(adapterMac) == Adapters().end()) {
        return false;
    }
    const std::string ip = IpToString(camera.ip);
    if (IsIpInNicSubnet(camera.ip)) {
        // On a switch the subnet is shared with whatever else is plugged in, so only a camera
        // outside it must move.
        if (IsSwitchMode() || !IsReservedByAnother(*this, ip, camera.mac)) {
            return false;
        }
    }
    DeviceConfigCache& cache = manager->deviceConfig;
    if (!record) {
        record = cache.GetPluginRecord(camera.pluginId, camera.oem);
        if (!record) {
            return false;
        }
    }
    PortHistory entry(*record, port.first, port.second);
    entry.macAddress = camera.mac;
    entry.ipAddress = ip;
    entry.enabled = 1;
    cache.UpdatePortHistory(HistoryPort(port.first, port.second), entry);
    LogLine(LogProgress,
            "Camera %s on port %s with address %s is on wrong subnet. Updateing camera network "
            "settings",
            camera.mac.c_str(), PortToString(port).c_str(), ip.c_str());
    return true;
}

}  // namespace ktCamDetect
