// Temporary kernel ARP entries and host routes that make a camera at a foreign address
// reachable through the adapter it is plugged into.
#pragma once

#include <string>

#include "manager/adapter_table.h"

class ArpManager {
public:
    virtual ~ArpManager() = default;
    // Removes the host route and the ARP entry for ip from every adapter's interface.
    virtual bool DeleteArp(const AdapterTable& table, const std::string& ip,
                           const std::string& mac) = 0;
    // A temporary entry ip -> mac on the interface of the adapter whose address is nicIp.
    virtual bool SetArp(const std::string& nicIp, const AdapterTable& table,
                        const std::string& ip, const std::string& mac) = 0;
    // A route to dst/mask, without gateway, on the interface of the adapter at nicIp.
    virtual bool CreateRoute(const std::string& nicIp, const AdapterTable& table,
                             const std::string& dst, const std::string& mask) = 0;
};

class LinuxArpManager : public ArpManager {
public:
    bool DeleteArp(const AdapterTable& table, const std::string& ip,
                   const std::string& mac) override;
    bool SetArp(const std::string& nicIp, const AdapterTable& table, const std::string& ip,
                const std::string& mac) override;
    bool CreateRoute(const std::string& nicIp, const AdapterTable& table, const std::string& dst,
                     const std::string& mask) override;

    void DeleteRouteOnNics(const std::string& dst, const std::string& mask,
                           const AdapterTable& table);

    // Empty when no adapter has that address.
    static std::string FindNicNameForIp(const AdapterTable& table, const std::string& ip);
    static std::string StripMacSeparators(const std::string& mac);
};
