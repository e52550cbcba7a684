#include <tinyxml.h>

#include "manager/host_attributes.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/module_identity.h"

namespace {

const TiXmlElement* FirstElementNamed(const TiXmlNode& parent, const char* name)
{
    for (const TiXmlElement* e = parent.FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (e->ValueStr() == name) {
            return e;
        }
    }
    return nullptr;
}

}  // namespace

void IPAddrMgr::ReadRescanRequest(const TiXmlElement& root)
{
    for (const TiXmlElement* quillon = root.FirstChildElement("Quillon"); quillon != nullptr;
         quillon = quillon->NextSiblingElement("Quillon")) {
        int id = 0;
        if (!ReadIntAttribute(*quillon, "ID", id) || static_cast<uint32_t>(id) != kModuleId) {
            continue;
        }
        const TiXmlElement* rescan = quillon->FirstChildElement("Rescan");
        int alarm = 0;
        if (rescan == nullptr || !ReadIntAttribute(*rescan, "Alarm", alarm)) {
            continue;
        }
        for (auto& entry : portsByMac) {
            if (alarm != 0) {
                entry.second->OnClientRequestedDiscovery();
            } else {
                entry.second->OnClientStoppedDiscovery();
            }
        }
        return;
    }
}

void IPAddrMgr::ReadPortPower(int deviceNumber, const TiXmlElement& poe)
{
    for (const TiXmlElement* port = poe.FirstChildElement("Port"); port != nullptr;
         port = port->NextSiblingElement("Port")) {
        int portNumber = 0;
        int powered = 0;
        if (!ReadIntAttribute(*port, "Number", portNumber) ||
            !ReadIntAttribute(*port, "Powered", powered)) {
            continue;
        }
        const PoePortKey key(deviceNumber, portNumber);
        auto found = portsByPoePort.find(key);
        if (found == portsByPoePort.end()) {
            continue;
        }
        // Keep our own reference: a state reaction must not be able to drop the controller
        // under us.
        const ControllerPtr controller = found->second;
        if (!controller->SetPortPowerState(key, powered)) {
            continue;
        }
        const bool realPort = deviceNumber >= 0 && portNumber >= 0;
        if (powered != 0) {
            if (realPort) {
                controller->AddPendingPort(key);
            }
            controller->OnCablePluggedIn(key);
        } else {
            if (realPort) {
                controller->RemovePendingPort(key);
            }
            controller->OnCablePluggedOut(key);
        }
    }
}

void IPAddrMgr::ReadAddresses(int deviceNumber, const TiXmlElement& device)
{
    for (const TiXmlElement* addresses = device.FirstChildElement("Addresses"); addresses != nullptr;
         addresses = addresses->NextSiblingElement("Addresses")) {
        for (const TiXmlElement* address = addresses->FirstChildElement("Address");
             address != nullptr; address = address->NextSiblingElement("Address")) {
            int number = 0;
            if (address->Attribute("Mac") == nullptr || address->Attribute("Address") == nullptr ||
                !ReadIntAttribute(*address, "Number", number)) {
                continue;
            }
            UpdateOrAddRecord({deviceNumber, number, AttributeText(*address, "Mac"),
                               AttributeText(*address, "Address"), 0});
        }
    }
}

void IPAddrMgr::OnDeviceMessage(TiXmlDocument& document)
{
    PortHistoryBatch historyWrites(deviceConfig);
    if (const TiXmlElement* root = document.FirstChildElement()) {
        ReadRescanRequest(*root);
    }
    const TiXmlElement* corvan = FirstElementNamed(document, "Corvan");
    const TiXmlElement* devices = corvan != nullptr ? corvan->FirstChildElement("Devices") : nullptr;
    if (devices == nullptr) {
        return;
    }
    for (const TiXmlElement* device = devices->FirstChildElement("Device"); device != nullptr;
         device = device->NextSiblingElement("Device")) {
        int deviceNumber = 0;
        if (!ReadIntAttribute(*device, "Number", deviceNumber)) {
            continue;
        }
        if (const TiXmlElement* poe = device->FirstChildElement("PoE")) {
            ReadPortPower(deviceNumber, *poe);
        }
        ReadAddresses(deviceNumber, *device);
    }
}
