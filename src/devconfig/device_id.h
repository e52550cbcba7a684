// The 32-bit device id that names one device of one camera driver plug-in of the host.
#pragma once

#include <cstdint>

// Bits 16 to 23 hold the plug-in byte, bits 8 to 15 the device number. Computed unsigned so
// that a record without a number (-1) gives the number byte 0xFF instead of overflowing.
inline int32_t MakeDeviceId(uint32_t pluginId, int32_t number)
{
    const uint32_t id = (pluginId & 0xFF0000u) | ((static_cast<uint32_t>(number) << 8) & 0xFFFFu);
    return static_cast<int32_t>(id);
}

inline uint32_t DeviceIdPluginId(int32_t deviceId)
{
    return static_cast<uint32_t>(deviceId) & 0x0FFF0000u;
}

inline int32_t DeviceIdNumber(int32_t deviceId)
{
    return static_cast<int32_t>((static_cast<uint32_t>(deviceId) >> 8) & 0xFFu);
}

// Only these ids name a camera driver plug-in of the host.
inline bool IsValidPluginId(uint32_t pluginId)
{
    return pluginId == 0x80000000u || (pluginId & 0xFF0000u) >= 0x20000u;
}

constexpr int32_t kFirstDeviceNumber = 1;
constexpr int32_t kLastDeviceNumber = 255;
