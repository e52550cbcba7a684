// One camera driver plug-in of the host, one OEM variant of it, or one configured device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct ConfigRecord {
    uint32_t ID = 0;
    int32_t Number = -1;
    int32_t Port = 80;
    int32_t MaxDevices = 1;
    int32_t Enabled = 0;
    std::string Description;
    std::string username;
    std::string password;
    std::string ipAddress;
    std::string Serial;  // the device's MAC, normalised
    int32_t poeDevice = -1;
    int32_t poePort = -1;
};

// Several maps share one record, and callers keep a record after it has left the maps.
using ConfigRecordPtr = std::shared_ptr<ConfigRecord>;
