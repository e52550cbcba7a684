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
                                           std::string& username, std::string& password,
                                           bool* newlyReserved)
{
    if (newlyReserved != nullptr) {
        *newlyReserved = false;
    }
    const int pluginText = static_cast<int>(pluginId);
    const auto known = devicesByMac.find(mac);
    if (known != devicesByMac.end()) {
        username = known->second->username;
        password = known->second->password;
    }
    NumbersByMac& handedOut = handedOutNumbers[pluginId];
    // Asking again before the host lists the camera must name the same device, not a second
    // one.
    const auto earlier = handedOut.find(mac);
    if (earlier != handedOut.end()) {
        LogLine(LogProgress, "Reusing pre-existing Device ID %d for pluginID %d and mac %s",
                earlier->second, pluginText, mac.c_str());
        return earlier->second;
    }
    if (known != devicesByMac.end()) {
        const int32_t number = known->second->Number;
        if (!IsDeviceNumber(number)) {
            // A number the host accepted outside the range would come back as a refusal or as
            // a number no device can have.
            LogLine(LogProgress, "Device ID %d of mac %s is outside 1 to 255; not reusing it",
                    number, mac.c_str());
        } else if (NumberHeldByOther(pluginId, number, mac)) {
            // Adding the camera under a number the plug-in already gives another camera would
            // overwrite that camera in the host.
            LogLine(LogProgress,
                    "Device ID %d of mac %s is used by another device of pluginID %d; not "
                    "reusing it",
                    number, mac.c_str(), pluginText);
        } else {
            LogLine(LogProgress, "Reusing pre-existing Device ID %d for pluginID %d and mac %s",
                    number, pluginText, mac.c_str());
            handedOut[mac] = number;
            return number;
        }
    }

    const int32_t answer = NextFreeNumber(pluginId);
    if (answer == 0) {
        LogLine(LogFailure,
                "No more device IDs available for pluginID %d attempting to add device with mac "
                "%s",
                pluginText, mac.c_str());
        return 0;
    }
    handedOut[mac] = answer;
    if (newlyReserved != nullptr) {
        *newlyReserved = true;
    }
    LogLine(LogProgress, "Acquired Device ID %d for pluginID %d and mac %s", answer, pluginText,
            mac.c_str());
    return answer;
}

void DeviceConfigCache::ReleaseDeviceId(uint32_t pluginId, const std::string& mac)
{
    const auto handedOut = handedOutNumbers.find(pluginId);
    if (handedOut != handedOutNumbers.end()) {
        handedOut->second.erase(mac);
    }
}

void DeviceConfigCache::DropHandedOutNumbers(uint32_t pluginId)
{
    handedOutNumbers.erase(pluginId);
}

bool DeviceConfigCache::NumberHeldByOther(uint32_t pluginId, int32_t number,
                                          const std::string& mac) const
{
    const auto plugin = devicesByPlugin.find(pluginId);
    if (plugin != devicesByPlugin.end()) {
        const auto numbered = plugin->second->find(static_cast<uint32_t>(number));
        if (numbered != plugin->second->end() &&
            !CaseInsensitiveLess::Equal(numbered->second->Serial, mac)) {
            return true;
        }
    }
    const auto handedOut = handedOutNumbers.find(pluginId);
    if (handedOut == handedOutNumbers.end()) {
        return false;
    }
    for (const auto& entry : handedOut->second) {
        if (entry.second == number && !CaseInsensitiveLess::Equal(entry.first, mac)) {
            return true;
        }
    }
    return false;
}

int32_t DeviceConfigCache::NextFreeNumber(uint32_t pluginId) const
{
    std::bitset<kLastDeviceNumber + 1> used;
    // Numbers the host gives outside the range cannot collide with a new one.
    const auto take = [&used](int32_t number) {
        if (IsDeviceNumber(number)) {
            used.set(static_cast<std::size_t>(number));
        }
    };
    const auto plugin = devicesByPlugin.find(pluginId);
    if (plugin != devicesByPlugin.end()) {
        for (const auto& numbered : *plugin->second) {
            take(numbered.second->Number);
        }
    }
    const auto handedOut = handedOutNumbers.find(pluginId);
    if (handedOut != handedOutNumbers.end()) {
        for (const auto& entry : handedOut->second) {
            take(entry.second);
        }
    }
    if (used.count() == static_cast<std::size_t>(kLastDeviceNumber)) {
        return 0;
    }
    int32_t highest = 0;
    for (int32_t number = kLastDeviceNumber; number >= kFirstDeviceNumber; --number) {
        if (used.test(static_cast<std::size_t>(number))) {
            highest = number;
            break;
        }
    }
    // Numbers after the highest one taken come first, so a number the host has just freed
    // is not handed to the next camera while others are left.
    if (highest < kLastDeviceNumber) {
        return highest + 1;
    }
    int32_t answer = kFirstDeviceNumber;
    while (used.test(static_cast<std::size_t>(answer))) {
        ++answer;
    }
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
