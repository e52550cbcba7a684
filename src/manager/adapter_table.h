// The server's network adapters, as the host's configuration last listed them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "util/ipaddress.h"

struct AdapterInfo {
    uint32_t index = 0;
    quillon::ipaddress ipAddress;
    std::string nicName;
    quillon::ipaddress netmask;
    quillon::ipaddress gateway;
    quillon::ipaddress dns1;
    uint8_t isDhcp = 0;
    uint8_t servesDhcp = 0;

    // Each side is masked with its own netmask.
    static bool SameSubnet(const AdapterInfo& a, const AdapterInfo& b);
    static bool ContainsIp(const AdapterInfo& adapter, const quillon::ipaddress& address);
};

// Keyed by the adapter's normalised MAC text; ordered byte-wise. Touched only on the Read
// thread.
using AdapterTable = std::map<std::string, AdapterInfo>;
AdapterTable& Adapters();

quillon::ipaddress ParseIpAddress(const std::string& text);
std::string IpToString(const quillon::ipaddress& address);
