#include "devconfig/device_config_cache.h"

#include <algorithm>
#include <cctype>

#include <tinyxml.h>

#include "detection/detection_helpers.h"
#include "devconfig/device_id.h"
#include "manager/host_attributes.h"
#include "manager/ip_addr_mgr.h"

namespace {

// Plug-ins whose devices the plug-in never mirrors.
constexpr uint32_t kIgnoredPluginA = 0x140000;
constexpr uint32_t kIgnoredPluginB = 0x430000;

bool PortIsSet(const HistoryPort& port)
{
    return port.first >= 0 && port.second >= 0;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::toupper(static_cast<unsigned char>(x)) <
                   std::toupper(static_cast<unsigned char>(y));
        });
}

bool CaseInsensitiveLess::Equal(const std::string& a, const std::string& b)
{
    const CaseInsensitiveLess less;
    return !less(a, b) && !less(b, a);
}

DeviceCursor::DeviceCursor(const DeviceConfigCache& owningCache)
    : cache(owningCache), position(owningCache.devicesByMac.begin())
{
}

bool DeviceCursor::AtEnd() const
{
    return position == cache.devicesByMac.end();
}

ConfigRecordPtr DeviceCursor::Current() const
{
    return AtEnd() ? ConfigRecordPtr() : position->second;
}

void DeviceCursor::Next()
{
    if (!AtEnd()) {
        ++position;
    }
}

DeviceConfigCache::DeviceConfigCache(IPAddrMgr& manager) : owner(manager) {}

uint32_t DeviceConfigCache::ParsePluginRecord(const TiXmlElement& devices)
{
    int32_t id = 0;
    if (!ReadIntAttribute(devices, "ID", id)) {
        return 0;
    }
    // The host's list of the plug-in's devices now includes every camera added before it.
    DropHandedOutNumbers(static_cast<uint32_t>(id));
    auto record = std::make_shared<ConfigRecord>();
    record->ID = static_cast<uint32_t>(id);
    const char* description = devices.Attribute("Description");
    if (description == nullptr) {
        return record->ID;
    }
    record->Description = description;
    record->username = WholeAttributeText(devices, "DefaultUsername");
    record->password = WholeAttributeText(devices, "DefaultPassword");
    if (!ReadIntAttribute(devices, "MaxDevices", record->MaxDevices)) {
        return record->ID;
    }
    if (!ReadIntAttribute(devices, "DefaultPort", record->Port)) {
        record->Port = 80;
    }
    pluginsByName[record->Description] = record;
    pluginsById[record->ID] = record;

    for (const TiXmlElement* oem = devices.FirstChildElement("OEM"); oem != nullptr;
         oem = oem->NextSiblingElement("OEM")) {
        const char* oemDescription = oem->Attribute("Description");
        if (oemDescription == nullptr) {
            continue;
        }
        auto variant = std::make_shared<ConfigRecord>();
        variant->ID = record->ID;
        variant->Port = record->Port;
        variant->Description = oemDescription;
        variant->username = WholeAttributeText(*oem, "DefaultUsername");
        variant->password = WholeAttributeText(*oem, "DefaultPassword");
        pluginsByName[variant->Description] = variant;
        pluginsById[variant->ID] = variant;
    }
    return record->ID;
}

bool DeviceConfigCache::ParseDeviceRecord(uint32_t pluginId, const TiXmlElement& device)
{
    if (pluginId == kIgnoredPluginA || pluginId == kIgnoredPluginB) {
        return false;
    }
    auto record = std::make_shared<ConfigRecord>();
    record->ID = pluginId;
    if (const char* serial = device.Attribute("Serial")) {
        record->Serial = serial;
        NormalizeMac(record->Serial);
    }
    ReadIntAttribute(device, "Enabled", record->Enabled);
    record->username = WholeAttributeText(device, "username");
    record->password = WholeAttributeText(device, "password");
    record->ipAddress = AttributeText(device, "ipAddress");
    ReadIntAttribute(device, "Number", record->Number);
    ReadIntAttribute(device, "Port", record->Port);

    if (record->ipAddress.empty()) {
        return RemoveDevice(pluginId, record);
    }
    if (record->Serial.empty()) {
        return record->Enabled == 0 && DisableDevice(record);
    }
    return StoreDevice(pluginId, record);
}

// The host has removed the device.
bool DeviceConfigCache::RemoveDevice(uint32_t pluginId, const ConfigRecordPtr& record)
{
    const auto plugin = devicesByPlugin.find(pluginId);
    if (plugin == devicesByPlugin.end()) {
        return false;
    }
    NumberedRecords& numbers = *plugin->second;
    const auto numbered = numbers.find(static_cast<uint32_t>(record->Number));
    if (numbered != numbers.end()) {
        const std::string serial = numbered->second->Serial;
        numbers.erase(numbered);
        if (!serial.empty()) {
            const auto known = devicesByMac.find(serial);
            if (known == devicesByMac.end()) {
                return false;
            }
            bool changed = false;
            if (PortIsSet(GetHistoryPortOfMac(serial))) {
                RemovePortHistoryByMac(serial);
                changed = true;
            }
            ReleaseIpAddress(known->second->ipAddress);
            devicesByMac.erase(known);
            return changed;
        }
    }
    RemovePortHistoryByDeviceId(MakeDeviceId(pluginId, record->Number));
    return true;
}

// The host has disabled a device it names by plug-in and number only.
bool DeviceConfigCache::DisableDevice(const ConfigRecordPtr& record)
{
    const auto known = std::find_if(devicesByMac.begin(), devicesByMac.end(), [&](const auto& e) {
        return e.second->ID == record->ID && e.second->Number == record->Number;
    });
    if (known == devicesByMac.end() || known->second->Serial.empty()) {
        return false;
    }
    const std::string serial = known->second->Serial;
    const PortHistory* entry = FindPortHistoryByMac(serial);
    if (entry == nullptr || entry->enabled == 0) {
        return false;
    }
    if (const auto discovered = FindAddressRecordByMac(serial)) {
        record->poeDevice = discovered->deviceNumber;
        record->poePort = discovered->addressNumber;
    }
    known->second = record;
    PortHistory disabled = *entry;
    disabled.enabled = 0;
    UpdatePortHistory(disabled.Port(), disabled);
    return true;
}

bool DeviceConfigCache::StoreDevice(uint32_t pluginId, const ConfigRecordPtr& record)
{
    const auto discovered = FindAddressRecordByMac(record->Serial);
    if (discovered) {
        record->poeDevice = discovered->deviceNumber;
        record->poePort = discovered->addressNumber;
    }
    devicesByMac[record->Serial] = record;

    if (const PortHistory* entry = FindPortHistoryByMac(record->Serial)) {
        PortHistory updated = *entry;
        updated.ipAddress = record->ipAddress;
        updated.deviceId = MakeDeviceId(pluginId, record->Number);
        updated.enabled = record->Enabled;
        const HistoryPort port =
            discovered ? HistoryPort(record->poeDevice, record->poePort) : entry->Port();
        UpdatePortHistory(port, updated);
    } else {
        const HistoryPort port = discovered
                                     ? HistoryPort(discovered->deviceNumber, discovered->addressNumber)
                                     : HistoryPort(-1, -1);
        UpdatePortHistory(port, PortHistory(*record, port.first, port.second));
    }

    auto& numbers = devicesByPlugin[pluginId];
    if (!numbers) {
        numbers = std::make_shared<NumberedRecords>();
    }
    (*numbers)[static_cast<uint32_t>(record->Number)] = record;
    // The address of a record this one replaced stays reserved.
    ReserveIpAddress(record->ipAddress);
    return true;
}

ConfigRecordPtr DeviceConfigCache::GetPluginRecordById(uint32_t pluginId) const
{
    const auto found = pluginsById.find(pluginId);
    return found == pluginsById.end() ? ConfigRecordPtr() : found->second;
}

ConfigRecordPtr DeviceConfigCache::GetPluginRecordByName(const std::string& name) const
{
    const auto found = pluginsByName.find(name);
    return found == pluginsByName.end() ? ConfigRecordPtr() : found->second;
}

ConfigRecordPtr DeviceConfigCache::GetPluginRecord(uint32_t pluginId, const std::string& name) const
{
    if (!name.empty()) {
        return GetPluginRecordByName(name);
    }
    if (IsValidPluginId(pluginId)) {
        return GetPluginRecordById(pluginId);
    }
    return ConfigRecordPtr();
}

bool DeviceConfigCache::HasPlugin(uint32_t pluginId) const
{
    return pluginsById.count(pluginId) != 0;
}

ConfigRecordPtr DeviceConfigCache::GetDeviceRecordByMac(const std::string& mac)
{
    const auto found = devicesByMac.find(mac);
    if (found == devicesByMac.end()) {
        return ConfigRecordPtr();
    }
    if (const PortHistory* entry = FindPortHistoryByMac(mac)) {
        found->second->poeDevice = entry->poeDevice;
        found->second->poePort = entry->poePort;
    }
    return found->second;
}

ConfigRecordPtr DeviceConfigCache::FindDeviceBySerial(const std::string& serial) const
{
    for (const auto& plugin : devicesByPlugin) {
        for (const auto& numbered : *plugin.second) {
            if (numbered.second->Serial == serial) {
                return numbered.second;
            }
        }
    }
    return ConfigRecordPtr();
}

std::unique_ptr<DeviceCursor> DeviceConfigCache::EnumerateDevices() const
{
    return std::make_unique<DeviceCursor>(*this);
}

std::optional<AddressRecord> DeviceConfigCache::FindAddressRecordByMac(const std::string& mac) const
{
    for (const AddressRecord& record : owner.addressRecords) {
        if (record.flag != 0 && record.mac == mac) {
            return record;
        }
    }
    return std::nullopt;
}

PortOccupancy DeviceConfigCache::GetDevicesOnPort(int32_t poeDevice, int32_t poePort,
                                                  const std::string& mac)
{
    PortOccupancy occupancy;
    const HistoryPort port(poeDevice, poePort);
    for (PortHistory& entry : portHistory) {
        if (!GetDeviceRecordByMac(entry.macAddress)) {
            continue;
        }
        const bool sameCamera = entry.macAddress == mac;
        if (entry.Port() == port) {
            occupancy.entries.push_back(&entry);
            if (entry.enabled == 1) {
                occupancy.enabledIndex = static_cast<int32_t>(occupancy.entries.size() - 1);
            }
            if (sameCamera) {
                occupancy.cameraOnPort = true;
            }
        }
        if (sameCamera) {
            occupancy.cameraEntry = &entry;
        }
    }
    return occupancy;
}

PortEntries DeviceConfigCache::GetPortEntries(int32_t poeDevice, int32_t poePort)
{
    PortEntries result;
    const HistoryPort port(poeDevice, poePort);
    for (PortHistory& entry : portHistory) {
        if (entry.Port() != port) {
            continue;
        }
        result.entries.push_back(&entry);
        if (entry.enabled == 1) {
            result.enabledIndex = static_cast<int32_t>(result.entries.size() - 1);
        }
    }
    return result;
}

bool DeviceConfigCache::ReserveIpAddress(const std::string& ip)
{
    return reservedIps.insert(ip).second;
}

void DeviceConfigCache::ReleaseIpAddress(const std::string& ip)
{
    reservedIps.erase(ip);
}

bool DeviceConfigCache::IsIpAddressReserved(const std::string& ip) const
{
    return reservedIps.count(ip) != 0;
}
