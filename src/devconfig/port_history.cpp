#include "devconfig/port_history.h"

#include <cmath>
#include <limits>

#include "devconfig/device_id.h"

namespace {

// Truncates toward zero. Values beyond the 32-bit range saturate, as the conversion of the
// ARM targets does, instead of being undefined.
int32_t NumberMember(const quillon::JsonValue& object, const char* name)
{
    const auto member = object.find(name);
    if (member == object.end() || !member->is_number()) {
        return 0;
    }
    constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t highest = std::numeric_limits<int32_t>::max();
    if (member->is_number_unsigned()) {
        const uint64_t value = member->get<uint64_t>();
        return value > static_cast<uint64_t>(highest) ? highest : static_cast<int32_t>(value);
    }
    if (member->is_number_integer()) {
        const int64_t value = member->get<int64_t>();
        return value < lowest ? lowest : value > highest ? highest : static_cast<int32_t>(value);
    }
    const double value = std::trunc(member->get<double>());
    if (std::isnan(value)) {
        return 0;
    }
    return value <= lowest ? lowest : value >= highest ? highest : static_cast<int32_t>(value);
}

void StringMember(const quillon::JsonValue& object, const char* name, std::string& field)
{
    const auto member = object.find(name);
    if (member != object.end() && member->is_string()) {
        field = member->get<std::string>();
    }
}

}  // namespace

PortHistory::PortHistory(const ConfigRecord& record, int32_t device, int32_t port)
    : poeDevice(device),
      poePort(port),
      deviceId(MakeDeviceId(record.ID, record.Number)),
      macAddress(record.Serial),
      ipAddress(record.ipAddress),
      enabled(record.Enabled)
{
}

std::string PortHistory::GetTypeName() const
{
    return "PortHistory";
}

void PortHistory::Serialize(quillon::JsonValue& object) const
{
    object["poeDevice"] = poeDevice;
    object["poePort"] = poePort;
    object["deviceId"] = deviceId;
    object["macAddress"] = macAddress;
    object["ipAddress"] = ipAddress;
    object["enabled"] = enabled;
}

void PortHistory::Deserialize(const quillon::JsonValue& object)
{
    poeDevice = NumberMember(object, "poeDevice");
    poePort = NumberMember(object, "poePort");
    deviceId = NumberMember(object, "deviceId");
    StringMember(object, "macAddress", macAddress);
    StringMember(object, "ipAddress", ipAddress);
    enabled = NumberMember(object, "enabled");
}
