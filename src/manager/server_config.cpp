#include <string>

#include <tinyxml.h>

#include "detection/detection_helpers.h"
#include "devconfig/device_id.h"
#include "manager/adapter_table.h"
#include "manager/host_attributes.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/module_identity.h"

namespace {

const TiXmlElement* Child(const TiXmlElement* parent, const char* name)
{
    return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

bool ReadAdapter(const TiXmlElement& element, std::string& mac, AdapterInfo& info)
{
    int connected = 0;
    int isDhcp = 0;
    if (element.Attribute("IPAddress") == nullptr || element.Attribute("MACAddress") == nullptr ||
        element.Attribute("Netmask") == nullptr || !ReadIntAttribute(element, "Connected", connected) ||
        !ReadIntAttribute(element, "IsDHCP", isDhcp)) {
        return false;
    }
    info = AdapterInfo();
    info.ipAddress = ParseIpAddress(AttributeText(element, "IPAddress"));
    info.netmask = ParseIpAddress(AttributeText(element, "Netmask"));
    info.gateway = ParseIpAddress(AttributeText(element, "Gateway"));
    info.dns1 = ParseIpAddress(AttributeText(element, "DNS1"));
    info.nicName = AttributeText(element, "DisplayName");
    int index = 0;
    if (ReadIntAttribute(element, "Index", index)) {
        info.index = static_cast<uint32_t>(index);
    }
    info.isDhcp = isDhcp == 1 ? 1 : 0;
    int servesDhcp = 0;
    info.servesDhcp = ReadIntAttribute(element, "ServesDHCP", servesDhcp) && servesDhcp == 1 ? 1 : 0;
    mac = AttributeText(element, "MACAddress");
    NormalizeMac(mac);
    return true;
}

}  // namespace

IPAddrMgr::ControllerPtr IPAddrMgr::AddController(const std::string& mac)
{
    ControllerPtr controller = controllerFactory(*this, mac);
    if (controller) {
        portsByMac[mac] = controller;
    }
    return controller;
}

void IPAddrMgr::ReadAdapters(const TiXmlElement& network)
{
    const AdapterTable previous = Adapters();
    Adapters().clear();
    for (const TiXmlElement* element = network.FirstChildElement("Adapter"); element != nullptr;
         element = element->NextSiblingElement("Adapter")) {
        std::string mac;
        AdapterInfo info;
        if (!ReadAdapter(*element, mac, info)) {
            continue;
        }
        bool unique = true;
        for (const auto& entry : Adapters()) {
            if (AdapterInfo::SameSubnet(entry.second, info)) {
                unique = false;
                break;
            }
        }
        Adapters().emplace(mac, info);  // a MAC listed twice keeps its first entry

        ControllerPtr controller;
        auto found = portsByMac.find(mac);
        if (found == portsByMac.end()) {
            controller = AddController(mac);
            if (controller) {
                controller->Start();
            }
        } else {
            controller = found->second;
            auto before = previous.find(mac);
            if (before != previous.end() && before->second.ipAddress != info.ipAddress) {
                controller->OnNicPortPropertiesChanged();
            }
        }
        if (controller) {
            controller->SetEnabled(unique);
        }
    }
    networkKnown = 1;
}

bool IPAddrMgr::ReadIpAddressing(TiXmlElement& ipAddressing)
{
    uint32_t id = 0;
    if (!ReadUnsignedAttribute(ipAddressing, "ID", id) || id == kModuleId) {
        return false;
    }
    uint32_t delay = 0;
    if (ReadUnsignedAttribute(ipAddressing, "RescanDelay", delay)) {
        rescanDelay = delay;
    }
    uint32_t add = 0;
    autoAdd = ReadUnsignedAttribute(ipAddressing, "AutoAdd", add) && add == 1 ? 1 : 0;

    for (TiXmlElement* devices = ipAddressing.FirstChildElement("Devices");
         devices != nullptr; devices = devices->NextSiblingElement("Devices")) {
        ktCamDetect::IpChangeParams params;
        params.nic = AttributeText(*devices, "NIC");
        params.netmask = AttributeText(*devices, "Netmask");
        params.gateway = AttributeText(*devices, "Gateway");
        params.dns = AttributeText(*devices, "DNS1");
        uint32_t pluginId = 0xffffffffu;
        ReadUnsignedAttribute(*devices, "ID", pluginId);
        ControllerPtr controller;
        if (!FindAdapterByIp(params.nic, controller)) {
            return false;
        }
        controller->ProcessIpAddressingRequest(*devices, pluginId, params);
        SaveConfig();
        controller->OnClientRequestedAddressing();
    }
    return true;
}

void IPAddrMgr::ReadDevicePorts(const TiXmlElement& device)
{
    int deviceNumber = 0;
    ReadIntAttribute(device, "Number", deviceNumber);
    const TiXmlElement* poe = device.FirstChildElement("PoE");
    if (poe == nullptr || poe->FirstChildElement("Port") == nullptr) {
        return;
    }
    bool sameMac = false;
    std::string previousMac;
    for (const TiXmlElement* port = poe->FirstChildElement("Port"); port != nullptr;
         port = port->NextSiblingElement("Port")) {
        int portNumber = 0;
        std::string mac = AttributeText(*port, "MACAddress");
        if (!ReadIntAttribute(*port, "Number", portNumber) || mac.empty()) {
            continue;
        }
        NormalizeMac(mac);
        if (mac == previousMac) {
            sameMac = true;
        }
        const PoePortKey key(deviceNumber, portNumber);
        const bool realPort = deviceNumber >= 0 && portNumber >= 0;
        auto found = portsByMac.find(mac);
        if (found != portsByMac.end()) {
            if (realPort) {
                found->second->AddAdapterPort(key);
            }
            portsByPoePort[key] = found->second;
            found->second->SetMode(sameMac ? 2 : 1);
        } else if (ControllerPtr controller = AddController(mac)) {
            portsByPoePort[key] = controller;
            if (realPort) {
                controller->AddAdapterPort(key);
            }
            controller->SetMode(1);
            controller->Start();
        }
        previousMac = mac;
    }
}

void IPAddrMgr::OnServerConfig(TiXmlDocument& document)
{
    TiXmlElement* root = document.FirstChildElement("Corvan");
    if (root == nullptr) {
        return;
    }
    PortHistoryBatch historyWrites(deviceConfig);
    if (const TiXmlElement* network = Child(Child(Child(root, "Servers"), "Server"), "Network")) {
        ReadAdapters(*network);
    }
    if (TiXmlElement* ipAddressing = root->FirstChildElement("IPAddressing")) {
        if (!ReadIpAddressing(*ipAddressing)) {
            return;
        }
    }
    bool historyChanged = false;
    for (const TiXmlElement* devices = root->FirstChildElement("Devices"); devices != nullptr;
         devices = devices->NextSiblingElement("Devices")) {
        const uint32_t pluginId = deviceConfig.ParsePluginRecord(*devices);
        for (const TiXmlElement* device = devices->FirstChildElement("Device"); device != nullptr;
             device = device->NextSiblingElement("Device")) {
            int number = 0;
            if (!ReadIntAttribute(*device, "Number", number)) {
                continue;
            }
            if (IsValidPluginId(pluginId) && deviceConfig.ParseDeviceRecord(pluginId, *device)) {
                historyChanged = true;
            }
            ReadDevicePorts(*device);
        }
    }
    if (historyChanged) {
        deviceConfig.MarkPortHistoryChanged();
    }
}

bool IPAddrMgr::FindAdapterByIp(const std::string& ip, ControllerPtr& controller) const
{
    for (const auto& entry : Adapters()) {
        if (IpToString(entry.second.ipAddress) != ip) {
            continue;
        }
        auto found = portsByMac.find(entry.first);
        if (found != portsByMac.end()) {
            controller = found->second;
            return true;
        }
    }
    return false;
}
