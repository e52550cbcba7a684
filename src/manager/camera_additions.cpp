#include <tinyxml.h>

#include "devconfig/device_config_cache.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "portevents/command.h"
#include "portevents/port_events.h"
#include "util/xml_text.h"

namespace {

// The host's ONVIF camera driver: a camera it found may already be configured under the
// camera's own vendor driver.
constexpr uint32_t kOnvifPluginId = 0x1A0000;

struct NewCamera {
    uint32_t pluginId;
    const std::string& mac;
    const std::string& ip;
    int port;
    std::string username;
    std::string password;
    const std::string& oem;
    int trigger;
};

// The "Devices" element of a new change document for the plug-in.
TiXmlElement& StartDeviceDocument(TiXmlDocument& document, uint32_t pluginId)
{
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Corvan");
    root->SetAttribute("Delta", 1);
    document.LinkEndChild(root);
    auto* devices = new TiXmlElement("Devices");
    devices->SetAttribute("ID", static_cast<int>(pluginId));
    root->LinkEndChild(devices);
    return *devices;
}

void SendAddition(const NewCamera& camera, int number)
{
    TiXmlDocument document;
    TiXmlElement& devices = StartDeviceDocument(document, camera.pluginId);
    auto* device = new TiXmlElement("Device");
    device->SetAttribute("Number", number);
    device->SetAttribute("ipAddress", camera.ip);
    device->SetAttribute("Port", camera.port);
    device->SetAttribute("username", camera.username);
    device->SetAttribute("password", camera.password);
    device->SetAttribute("Enabled", 1);
    device->SetAttribute("OEM", camera.oem);
    device->SetAttribute("Serial", camera.mac);
    devices.LinkEndChild(device);
    SendXmlToHost(HostCmdConfig, document);
}

// Discovery found the configured camera on another port than the one its record names.
void RefreshHistoryPort(IPAddrMgr& manager, const ktCamDetect::PortEvents& controller,
                        const ConfigRecord& record, const NewCamera& camera)
{
    const auto seen = manager.FindAddressRecord(controller.GetFirstPortGroup(), camera.mac);
    if (!seen || (seen->deviceNumber == record.poeDevice && seen->addressNumber == record.poePort)) {
        return;
    }
    if (PortHistory* entry = manager.deviceConfig.FindPortHistoryByMac(camera.mac)) {
        manager.deviceConfig.UpdatePortHistory({seen->deviceNumber, seen->addressNumber}, *entry);
        LogLine(LogProgress,
                "Camera %s,%s is already enabled in the system. Updating poe port in history",
                camera.ip.c_str(), camera.mac.c_str());
    }
}

// Walks every configured device on the adapter's subnet; true when one of them settles the
// camera: it is enabled at this address already, or the user disabled it.
bool ConfigurationSettles(IPAddrMgr& manager, const ktCamDetect::PortEvents& controller,
                          const NewCamera& camera)
{
    bool settled = false;
    for (auto cursor = manager.deviceConfig.EnumerateDevices(); !cursor->AtEnd(); cursor->Next()) {
        const ConfigRecordPtr record = cursor->Current();
        if (!controller.IsRecordInNicSubnet(record->ipAddress)) {
            continue;
        }
        if (record->Serial == camera.mac) {
            RefreshHistoryPort(manager, controller, *record, camera);
            if (record->Enabled != 0 && record->ipAddress == camera.ip) {
                LogLine(LogProgress, "Camera %s,%s is already enabled in the system. Nothing to do",
                        camera.ip.c_str(), camera.mac.c_str());
                settled = true;
            } else if (record->Enabled == 0 &&
                       camera.trigger != ktCamDetect::TriggerCablePluggedIn) {
                LogLine(LogProgress,
                        "Camera %s,%s is disabled in the system due to user action. Leaving it "
                        "disabled",
                        camera.ip.c_str(), camera.mac.c_str());
                settled = true;
            }
        } else if (record->Enabled != 0 && record->ipAddress == camera.ip) {
            LogLine(LogProgress,
                    "Camera %s found with duplicate IP %s that is already enabled. Belongs to "
                    "plugin %d with device number %d",
                    record->Serial.c_str(), camera.ip.c_str(), static_cast<int>(record->ID),
                    record->Number);
        }
    }
    return settled;
}

// True when the camera is configured at this address on the port discovery found it on.
// Otherwise an ONVIF camera configured under another driver stays with that driver.
bool AlreadyAdded(IPAddrMgr& manager, const ktCamDetect::PortEvents& controller,
                  NewCamera& camera)
{
    const ConfigRecordPtr record = manager.deviceConfig.FindDeviceBySerial(camera.mac);
    const auto seen = manager.FindAddressRecord(controller.GetFirstPortGroup(), camera.mac);
    if (!record) {
        return false;
    }
    if (controller.IsRecordInNicSubnet(record->ipAddress) && record->ipAddress == camera.ip &&
        seen && seen->deviceNumber == record->poeDevice && seen->addressNumber == record->poePort) {
        LogLine(LogProgress, "Camera %s,%s is already added to the system with plugin %d",
                record->ipAddress.c_str(), record->Serial.c_str(),
                static_cast<int>(camera.pluginId));
        return true;
    }
    if (camera.pluginId == kOnvifPluginId && record->ID != kOnvifPluginId) {
        LogLine(LogProgress,
                "Camera %s,%s discover as Onvif but already enabled in the system with plugin %d",
                record->ipAddress.c_str(), record->Serial.c_str(), static_cast<int>(record->ID));
        camera.pluginId = record->ID;
    }
    return false;
}

void ApplyPluginDefaults(const DeviceConfigCache& cache, NewCamera& camera)
{
    const ConfigRecordPtr plugin = cache.GetPluginRecord(camera.pluginId, camera.oem);
    if (!plugin) {
        return;
    }
    if (camera.username.empty() && camera.password.empty()) {
        camera.username = plugin->username;
        camera.password = plugin->password;
    }
    if (camera.port == 0) {
        camera.port = plugin->Port;
    }
}

// A login the host stores must be the camera's own, so one that the addition document
// cannot carry unchanged stops the addition.
const char* UncarriableCredential(const NewCamera& camera)
{
    if (!quillon::IsXmlCarriable(camera.username)) {
        return "username";
    }
    if (!quillon::IsXmlCarriable(camera.password)) {
        return "password";
    }
    return nullptr;
}

}  // namespace

int IPAddrMgr::AddCameraToSystem(uint32_t pluginId, const std::string& mac, const std::string& ip,
                                 int port, const std::string& username,
                                 const std::string& password, const std::string& /*detectorName*/,
                                 const std::string& oem, int trigger,
                                 ktCamDetect::PortEvents* controller)
{
    LogLine(LogProgress,
            "Attempting to add new IP camera to system. PluginID %d, MAC %s, IP %s, Port %d, OEM %s",
            static_cast<int>(pluginId), mac.c_str(), ip.c_str(), port, oem.c_str());
    NewCamera camera{pluginId, mac, ip, port, username, password, oem, trigger};
    if (controller != nullptr && controller->IsPoeManaged()) {
        if (ConfigurationSettles(*this, *controller, camera) ||
            AlreadyAdded(*this, *controller, camera)) {
            return -1;
        }
    }
    ApplyPluginDefaults(deviceConfig, camera);
    bool newlyReserved = false;
    const int number = deviceConfig.AcquireDeviceId(camera.pluginId, mac, camera.username,
                                                    camera.password, &newlyReserved);
    if (number < 1) {
        LogLine(LogFailure, "Unable to acquire device Id for new camera with MAC %s, IP %s, pluginId %d",
                mac.c_str(), ip.c_str(), static_cast<int>(camera.pluginId));
        return number;
    }
    if (const char* credential = UncarriableCredential(camera)) {
        LogLine(LogFailure,
                "Unable to add new camera with MAC %s, IP %s, pluginId %d: its %s cannot be "
                "carried in XML 1.0",
                mac.c_str(), ip.c_str(), static_cast<int>(camera.pluginId), credential);
        // A number the camera had before stays its own; only one taken for this addition is
        // free again.
        if (newlyReserved) {
            deviceConfig.ReleaseDeviceId(camera.pluginId, mac);
        }
        return -1;
    }
    SendAddition(camera, number);
    LogLine(LogProgress,
            "Successfully added new camera with device number %d. MAC %s, IP %s, pluginId %d",
            number, mac.c_str(), ip.c_str(), static_cast<int>(camera.pluginId));
    return number;
}

void IPAddrMgr::AutoDisableDevice(uint32_t pluginId, int number, const std::string& ip)
{
    LogLine(LogProgress, "Auto disabling device %d at %s belonging to plugin %d", number, ip.c_str(),
            static_cast<int>(pluginId));
    TiXmlDocument document;
    TiXmlElement& devices = StartDeviceDocument(document, pluginId);
    auto* device = new TiXmlElement("Device");
    device->SetAttribute("Number", number);
    device->SetAttribute("ipAddress", ip);
    device->SetAttribute("Enabled", 0);
    devices.LinkEndChild(device);
    SendXmlToHost(HostCmdConfig, document);
}
