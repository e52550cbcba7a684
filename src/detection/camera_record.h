// One camera as a detector found it.
#pragma once

#include <cstdint>
#include <string>

#include "util/ipaddress.h"

struct CameraRecord {
    std::string name;
    // As the detector built it; as a rule also the detector's key for the record.
    std::string mac;
    quillon::ipaddress ip;
    // The adapter on which the reply arrived.
    quillon::ipaddress adapterIp;
    // Reported instead of ip when not empty, for replies that carry the address as text.
    std::string ipText;
    std::string model;
    std::string firmware;
    std::string oem;
    // The detector's own identity of the camera, such as an endpoint or device UUID.
    std::string key;
    // Host plug-in id of the camera's driver (0xNN0000); never written to the document.
    uint32_t pluginId = 0;
    // The reply as received, for a detector that classifies it later.
    std::string rawText;
};
