// A server configuration of the size a large installation sends: adapters, and camera driver
// plug-ins whose devices carry every attribute the plug-in stores. Shared by the tests and the
// benchmarks, so both measure the same document.
#pragma once

#include <cstdio>
#include <string>

namespace qtest {

constexpr int kDevicesPerPlugin = 255;
constexpr int kLargeConfigAdapters = 32;

// The plug-in ID of the p-th driver; every one passes the validity rule and none is one of the
// drivers whose devices are never mirrored.
inline int LargeConfigPluginId(int p)
{
    return (0x20 + p) << 16;
}

// The MAC of device d of the p-th driver, already in its normalised form.
inline std::string LargeConfigSerial(int p, int d)
{
    char text[32];
    std::snprintf(text, sizeof text, "00-00-5E-%02X-%02X-%02X", p & 0xff, (d >> 8) & 0xff, d & 0xff);
    return text;
}

// Addresses from the benchmarking range 198.18.0.0/15: cameras in 198.18.p.d, adapters in
// 198.19.a.1. Every device sits on one PoE port fed by one of the adapters.
inline std::string LargeServerConfig(int plugins, int devicesPerPlugin = kDevicesPerPlugin,
                                     int adapters = kLargeConfigAdapters)
{
    std::string text = "<Corvan><Servers><Server><Network>";
    char buffer[512];
    for (int a = 0; a < adapters; ++a) {
        std::snprintf(buffer, sizeof buffer,
                      "<Adapter IPAddress=\"198.19.%d.1\" Connected=\"1\" "
                      "MACAddress=\"02-00-00-00-01-%02X\" Netmask=\"255.255.255.0\" IsDHCP=\"0\" "
                      "DisplayName=\"eth%d\" Index=\"%d\"/>",
                      a & 0xff, a & 0xff, a, a + 2);
        text += buffer;
    }
    text += "</Network></Server></Servers><IPAddressing ID=\"1\" RescanDelay=\"20\" AutoAdd=\"1\"/>";
    for (int p = 0; p < plugins; ++p) {
        std::snprintf(buffer, sizeof buffer,
                      "<Devices ID=\"%d\" Description=\"Driver %d\" MaxDevices=\"%d\" "
                      "DefaultPort=\"80\" DefaultUsername=\"admin\" DefaultPassword=\"admin\">"
                      "<OEM Description=\"Driver %d OEM\" DefaultUsername=\"root\" "
                      "DefaultPassword=\"pass\"/>",
                      LargeConfigPluginId(p), p, devicesPerPlugin, p);
        text += buffer;
        for (int d = 1; d <= devicesPerPlugin; ++d) {
            std::snprintf(buffer, sizeof buffer,
                          "<Device Number=\"%d\" Serial=\"%s\" Enabled=\"1\" username=\"admin\" "
                          "password=\"secret\" ipAddress=\"198.18.%d.%d\" Port=\"80\"><PoE>"
                          "<Port Number=\"%d\" MACAddress=\"02-00-00-00-01-%02X\"/></PoE></Device>",
                          d, LargeConfigSerial(p, d).c_str(), p & 0xff, d & 0xff, d,
                          adapters > 0 ? d % adapters : 0);
            text += buffer;
        }
        text += "</Devices>";
    }
    return text + "</Corvan>";
}

}  // namespace qtest
