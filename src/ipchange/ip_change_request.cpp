#include "ipchange/ip_change_request.h"

#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include <tinyxml.h>

#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "netcfg/arp_manager.h"
#include "plugin/host_interface.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"
#include "portevents/port_events.h"

namespace ktCamDetect {

namespace {

// A host route to exactly the camera's address.
const char* const kHostRouteMask = "255.255.255.255";

bool ReadsAsPluginId(const char* text, uint32_t& value)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    uint64_t number = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        number = number * 10u + static_cast<uint64_t>(*c - '0');
        if (number > UINT32_MAX) {
            return false;
        }
    }
    value = static_cast<uint32_t>(number);
    return true;
}

bool AttributeEquals(const TiXmlElement& element, const char* name, const std::string& value)
{
    const char* text = element.Attribute(name);
    return text != nullptr && value == text;
}

// A NUL would cut the credential short wherever it is read as a C string: the camera would be
// asked with another login than the host gave, and the settings would keep that other one.
bool HoldsLineBreakOrNul(const std::string& text)
{
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

void IpChangeRequest::CopyParams(const IpChangeParams& params)
{
    nic = params.nic;
    ipFrom = params.ipFrom;
    dhcp = params.dhcp;
    mac = params.mac;
    ipTo = params.ipTo;
    netmask = params.netmask;
    gateway = params.gateway;
    dns = params.dns;
    username = params.username;
    password = params.password;
}

void IpChangeRequest::Init(const IpChangeParams& params)
{
    // The old exchange ran against the old parameters; none of its outcome may reach the new.
    StopHttpWork();
    RemoveNetworkTables();
    CopyParams(params);
    status = IpChangeReady;
}

void IpChangeRequest::OnDetected(const std::string& ip)
{
    LogLine(LogProgress, "%s: Has now been detected with IP address %s", mac.c_str(), ip.c_str());
    if (dhcp) {
        ipTo = ip;
        SetStatus(IpChangeVerified, ip);
        return;
    }
    SetStatus(ip == ipTo ? IpChangeVerified : IpChangeWrongAddress, ip);
}

void IpChangeRequest::SetStatus(int newStatus, const std::string& ip)
{
    status = newStatus;
    if (newStatus == IpChangeAccepted || newStatus < 0) {
        RemoveNetworkTables();
    }
    ReportStatus(pluginId, mac, newStatus, ip);
}

void IpChangeRequest::ReportStatus(uint32_t pluginId, const std::string& mac, int status,
                                   const std::string& ip)
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Corvan");
    document.LinkEndChild(root);
    auto* addressing = new TiXmlElement("IPAddressing");
    addressing->SetAttribute("ID", std::to_string(kModuleId));
    root->LinkEndChild(addressing);
    auto* devices = new TiXmlElement("Devices");
    devices->SetAttribute("ID", std::to_string(pluginId));
    addressing->LinkEndChild(devices);
    auto* device = new TiXmlElement("Device");
    device->SetAttribute("MAC", mac);
    device->SetAttribute("Status", status);
    device->SetAttribute("ID", mac);
    if (!ip.empty()) {
        device->SetAttribute("IpTo", ip);
    }
    devices->LinkEndChild(device);
    SendXmlToHost(HostCmdDetection, document);
    LogLine(LogProgress, "%s: Updated core with status %d", mac.c_str(), status);
}

bool IpChangeRequest::SetUpNetworkTables()
{
    if (owner == nullptr || owner->arpManager == nullptr) {
        return false;
    }
    // Set before asking: a failed call may still have changed the tables half-way.
    networkTablesSet = true;
    ArpManager& arp = *owner->arpManager;
    return arp.SetArp(nic, Adapters(), ipFrom, LinuxArpManager::StripMacSeparators(mac)) &&
           arp.CreateRoute(nic, Adapters(), ipFrom, kHostRouteMask);
}

void IpChangeRequest::RemoveNetworkTables()
{
    if (!networkTablesSet) {
        return;
    }
    networkTablesSet = false;
    if (owner != nullptr && owner->arpManager != nullptr) {
        owner->arpManager->DeleteArp(Adapters(), ipFrom, mac);
    }
}

void IpChangeRequest::Abort()
{
    StopHttpWork();
    SetStatus(IpChangeAborted, std::string());
}

int IpChangeRequest::AddCameraToSystem()
{
    if (manager == nullptr) {
        return -1;
    }
    const int trigger = owner != nullptr ? static_cast<int>(owner->commands.FrontTrigger()) : 0;
    return manager->AddCameraToSystem(pluginId, mac, ipTo, 0, username, password, std::string(),
                                      oem, trigger, owner);
}

void IpChangeRequest::AppendToXml(TiXmlElement& parent) const
{
    TiXmlElement* devices = FindDevicesElement(parent);
    if (devices == nullptr) {
        devices = parent.LinkEndChild(CreateDevicesElement())->ToElement();
    }
    devices->LinkEndChild(CreateDeviceElement());
}

TiXmlElement* IpChangeRequest::FindDevicesElement(TiXmlElement& parent) const
{
    for (TiXmlElement* devices = parent.FirstChildElement("Devices"); devices != nullptr;
         devices = devices->NextSiblingElement("Devices")) {
        uint32_t id = 0;
        if (!ReadsAsPluginId(devices->Attribute("ID"), id) || id != pluginId) {
            continue;
        }
        if (!AttributeEquals(*devices, "NIC", nic)) {
            continue;
        }
        if (dhcp) {
            return devices;
        }
        if ((!netmask.empty() && !AttributeEquals(*devices, "Netmask", netmask)) ||
            (!gateway.empty() && !AttributeEquals(*devices, "Gateway", gateway)) ||
            (!dns.empty() && !AttributeEquals(*devices, "DNS1", dns))) {
            continue;
        }
        return devices;
    }
    return nullptr;
}

TiXmlElement* IpChangeRequest::CreateDevicesElement() const
{
    auto* devices = new TiXmlElement("Devices");
    devices->SetAttribute("ID", std::to_string(pluginId));
    devices->SetAttribute("NIC", nic);
    if (!dhcp) {
        devices->SetAttribute("Netmask", netmask);
        devices->SetAttribute("Gateway", gateway);
        devices->SetAttribute("DNS1", dns);
    }
    return devices;
}

TiXmlElement* IpChangeRequest::CreateDeviceElement() const
{
    auto* device = new TiXmlElement("Device");
    device->SetAttribute("MAC", mac);
    device->SetAttribute("IpFrom", ipFrom);
    device->SetAttribute("username", username);
    // In clear here: the host keeps the passwords; the settings file stores it encrypted.
    device->SetAttribute("password", password);
    device->SetAttribute("DHCP", dhcp ? "1" : "0");
    if (!dhcp) {
        device->SetAttribute("IpTo", ipTo);
    }
    return device;
}

bool IsDottedQuad(const std::string& text)
{
    in_addr address{};
    return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool HasValidHostValues(const IpChangeParams& params)
{
    for (const std::string* field : {&params.nic, &params.ipFrom, &params.ipTo, &params.netmask,
                                     &params.gateway, &params.dns}) {
        if (!field->empty() && !IsDottedQuad(*field)) {
            return false;
        }
    }
    return !HoldsLineBreakOrNul(params.username) && !HoldsLineBreakOrNul(params.password);
}

}  // namespace ktCamDetect
