#include "netcfg/arp_manager.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "plugin/host_messages.h"

namespace {

// The kernel copies at most this many characters of an interface name (IFNAMSIZ less the
// terminating zero); a longer name would be cut short and could name another interface.
constexpr std::size_t kMaxNicName = sizeof(arpreq::arp_dev) - 1;
// The route ioctl reads the name through a pointer, so the buffer is larger than any name.
constexpr std::size_t kRouteNameBuffer = 256;
constexpr std::size_t kMacHexDigits = 12;
constexpr const char* kHostMask = "255.255.255.255";

void SetAddress(sockaddr* target, const std::string& dotted)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(dotted.c_str());
    std::memcpy(target, &address, sizeof address);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;
}

// Six bytes from the first twelve characters of a MAC text without separators.
void FillHardwareAddress(sockaddr* target, const std::string& digits)
{
    for (std::size_t i = 0; i < kMacHexDigits / 2; ++i) {
        const int high = HexValue(digits[2 * i]);
        const int low = HexValue(digits[2 * i + 1]);
        target->sa_data[i] = static_cast<char>((high << 4) | low);
    }
}

std::string DottedText(const quillon::ipaddress& address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2],
                  address[3]);
    return text;
}

// The buffer must be zeroed by the caller; name fits it.
void CopyName(char* buffer, const std::string& name)
{
    std::memcpy(buffer, name.c_str(), name.size() + 1);
}

}  // namespace

std::string LinuxArpManager::FindNicNameForIp(const AdapterTable& table, const std::string& ip)
{
    for (const auto& entry : table) {
        if (DottedText(entry.second.ipAddress) == ip) {
            return entry.second.nicName;
        }
    }
    return std::string();
}

std::string LinuxArpManager::StripMacSeparators(const std::string& mac)
{
    std::string result;
    result.reserve(mac.size());
    for (const char c : mac) {
        if (c != '-' && c != ':' && c != ' ') {
            result.push_back(c);
        }
    }
    return result;
}

void LinuxArpManager::DeleteRouteOnNics(const std::string& dst, const std::string& mask,
                                        const AdapterTable& table)
{
    char name[kRouteNameBuffer];
    rtentry route{};
    SetAddress(&route.rt_dst, dst);
    SetAddress(&route.rt_genmask, mask);
    route.rt_flags = RTF_UP;
    route.rt_dev = name;

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return;
    }
    for (const auto& entry : table) {
        const std::string& nic = entry.second.nicName;
        if (nic.size() > kMaxNicName) {
            LogLine(LogUnexpected,
                    "Route %s: NIC name, %s, too long. Skipping checks for pre-exising route "
                    "entries.",
                    dst.c_str(), nic.c_str());
            continue;
        }
        std::memset(name, 0, sizeof name);
        CopyName(name, nic);
        if (ioctl(fd, SIOCDELRT, &route) == 0) {
            LogLine(LogProgress, "Successfully deleted route %s/%s on %s", dst.c_str(),
                    mask.c_str(), nic.c_str());
        } else if (errno != ESRCH) {
            LogLine(LogUnexpected, "Deletion of route %s on %s failed. Error %d", dst.c_str(),
                    nic.c_str(), errno);
        }
    }
    close(fd);
}

bool LinuxArpManager::DeleteArp(const AdapterTable& table, const std::string& ip,
                                const std::string& mac)
{
    DeleteRouteOnNics(ip, kHostMask, table);

    arpreq request{};
    SetAddress(&request.arp_pa, ip);
    request.arp_flags = ATF_PERM;

    const std::string digits = StripMacSeparators(mac);
    if (digits.size() < kMacHexDigits) {
        LogLine(LogFailure, "%s: %s Arp delete failed. Unable to extract MAC address.",
                mac.c_str(), ip.c_str());
        return false;
    }
    FillHardwareAddress(&request.arp_ha, digits);

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        LogLine(LogFailure, "%s: %s Arp delete failed. Unable to create socket. Error number %d",
                mac.c_str(), ip.c_str(), errno);
        return false;
    }
    bool result = true;
    for (const auto& entry : table) {
        const std::string& nic = entry.second.nicName;
        if (nic.size() > kMaxNicName) {
            LogLine(LogUnexpected,
                    "%s: NIC name, %s, too long. Skipping checks for pre-exising ARP entries.",
                    mac.c_str(), nic.c_str());
            result = false;
            continue;
        }
        std::memset(request.arp_dev, 0, sizeof request.arp_dev);
        CopyName(request.arp_dev, nic);
        // ENXIO: there was no entry to remove, which is what the caller wants.
        if (ioctl(fd, SIOCDARP, &request) == 0 || errno == ENXIO) {
            LogLine(LogProgress, "%s: On NIC %s, %s Arp delete successful", mac.c_str(),
                    nic.c_str(), ip.c_str());
        } else {
            LogLine(LogFailure, "%s: On NIC %s, %s Arp delete failed with error number %d",
                    mac.c_str(), nic.c_str(), ip.c_str(), errno);
            result = false;
        }
    }
    close(fd);
    return result;
}

bool LinuxArpManager::SetArp(const std::string& nicIp, const AdapterTable& table,
                             const std::string& ip, const std::string& mac)
{
    DeleteArp(table, ip, mac);
    const std::string nic = FindNicNameForIp(table, nicIp);

    arpreq request{};
    SetAddress(&request.arp_pa, ip);
    const std::string digits = StripMacSeparators(mac);
    if (digits.size() < kMacHexDigits) {
        LogLine(LogFailure, "%s: %s Unable to parse MAC address. Arp set on NIC %s failed.",
                mac.c_str(), ip.c_str(), nicIp.c_str());
        return false;
    }
    // Family 0 lets the kernel take the hardware type of the named interface.
    request.arp_ha.sa_family = 0;
    FillHardwareAddress(&request.arp_ha, digits);
    if (nic.size() > kMaxNicName) {
        LogLine(LogFailure, "%s: %s NIC interface name %s too long. Arp set on NIC %s failed.",
                mac.c_str(), ip.c_str(), nic.c_str(), nicIp.c_str());
        return false;
    }
    CopyName(request.arp_dev, nic);
    // Completed but not permanent: the kernel may age the entry out if it is left behind.
    request.arp_flags = ATF_COM;

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        LogLine(LogFailure,
                "%s: %s Unable to create socket. Arp set on NIC %s failed with error number %d",
                mac.c_str(), ip.c_str(), nicIp.c_str(), errno);
        return false;
    }
    if (ioctl(fd, SIOCSARP, &request) != 0) {
        const int error = errno;
        LogLine(LogFailure, "%s: %s Arp set on NIC %s failed with error %s (%d)", mac.c_str(),
                ip.c_str(), nicIp.c_str(), std::strerror(error), error);
        close(fd);
        return false;
    }
    LogLine(LogProgress, "%s: %s Arp set on NIC %s successful", mac.c_str(), ip.c_str(),
            nicIp.c_str());
    close(fd);
    return true;
}

bool LinuxArpManager::CreateRoute(const std::string& nicIp, const AdapterTable& table,
                                  const std::string& dst, const std::string& mask)
{
    DeleteRouteOnNics(dst, mask, table);
    const std::string nic = FindNicNameForIp(table, nicIp);
    if (nic.size() > kMaxNicName) {
        LogLine(LogFailure, "%s: Interface name %s too long. Cannot create route on NIC %s.",
                dst.c_str(), nic.c_str(), nicIp.c_str());
        return false;
    }
    char name[kRouteNameBuffer] = {};
    CopyName(name, nic);
    rtentry route{};
    SetAddress(&route.rt_dst, dst);
    SetAddress(&route.rt_genmask, mask);
    route.rt_flags = RTF_UP;
    route.rt_dev = name;

    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        LogLine(LogFailure,
                "%s: Unable to create socket. Creating route on NIC %s failed with error number %d",
                dst.c_str(), nicIp.c_str(), errno);
        return false;
    }
    if (ioctl(fd, SIOCADDRT, &route) == 0) {
        LogLine(LogProgress, "%s: Creating route on NIC %s successful", dst.c_str(),
                nicIp.c_str());
    } else {
        LogLine(LogFailure, "%s: Creating route on NIC %s failed with error number %d",
                dst.c_str(), nicIp.c_str(), errno);
    }
    close(fd);
    // Only a refusal made here counts as failure; the kernel's refusal is in the log.
    return true;
}
