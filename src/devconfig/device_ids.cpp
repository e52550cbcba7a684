#include <bitset>

#include "devconfig/device_config_cache.h"
#include "devconfig/device_id.h"
#include "manager/adapter_table.h"
#include "plugin/host_messages.h"

namespace {

bool IsDeviceNumber(int32_t number)
{
    return number >= kFirstDeviceNumber && number <= kLastDeviceNumber;
}

}  // namespace

int32_t DeviceConfigCache::AcquireDeviceId(uint32_t pluginId, const std::string& mac,
                                           std::string& username, std::string& password)
{
    const int pluginText = static_cast<int>(pluginId);
    const auto known = devicesByMac.find(mac);
    if (known != devicesByMac.end()) {
        const ConfigRecord& record = *known->second;
        username = record.username;
        password = record.password;
        // Adding the camera under a number the plug-in already gives another camera would
        // overwrite that camera in the host.
        ConfigRecordPtr holder;
        const auto plugin = devicesByPlugin.find(pluginId);
        if (plugin != devicesByPlugin.end()) {
            const auto numbered = plugin->second->find(static_cast<uint32_t>(record.Number));
            if (numbered != plugin->second->end()) {
                holder = numbered->second;
            }
        }
        if (!holder || CaseInsensitiveLess::Equal(holder->Serial, mac)) {
            LogLine(LogProgress, "Reusing pre-existing Device ID %d for pluginID %d and mac %s",
                    record.Number, pluginText, mac.c_str());
            return record.Number;
        }
        LogLine(LogProgress,
                "Device ID %d of mac %s is used by another device of pluginID %d; not reusing it",
                record.Number, mac.c_str(), pluginText);
    }

    int32_t answer = kFirstDeviceNumber;
    const auto plugin = devicesByPlugin.find(pluginId);
    if (plugin != devicesByPlugin.end()) {
        std::bitset<kLastDeviceNumber + 1> used;
        int32_t last = 0;
        // Numbers the host gives outside the range cannot collide with a new one.
        for (const auto& numbered : *plugin->second) {
            const int32_t number = numbered.second->Number;
            if (IsDeviceNumber(number)) {
                used.set(static_cast<std::size_t>(number));
                last = number;
            }
        }
        if (used.count() == static_cast<std::size_t>(kLastDeviceNumber)) {
            LogLine(LogFailure,
                    "No more device IDs available for pluginID %d attempting to add device with "
                    "mac %s",
                    pluginText, mac.c_str());
            return 0;
        }
        if (last >= kLastDeviceNumber) {
            answer = kFirstDeviceNumber;
            while (used.test(static_cast<std::size_t>(answer))) {
                ++answer;
            }
        } else {
            answer = last + 1;
        }
    }
    LogLine(LogProgress, "Acquired Device ID %d for pluginID %d and mac %s", answer, pluginText,
            mac.c_str());
    return answer;
}

quillon::ipaddress DeviceConfigCache::FindFreeIpAddress(const AdapterInfo& adapter) const
{
    quillon::ipaddress candidate = adapter.ipAddress;
    for (unsigned last = 2; last <= 252; last += 2) {
        candidate[3] = static_cast<uint8_t>(last);
        // Neither the adapter itself nor its gateway may be handed to a camera.
        if (candidate == adapter.ipAddress || candidate == adapter.gateway) {
            continue;
        }
        if (!IsIpAddressReserved(IpToString(candidate))) {
            return candidate;
        }
    }
    return quillon::ipaddress();
}
