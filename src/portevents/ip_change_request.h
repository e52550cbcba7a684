// One requested change of a camera's network settings, as far as its port controller drives
// it: the controller offers the request's socket to select(), lets it work on what is ready and
// watches its status. The HTTP work and the status reports live in the request classes.
#pragma once

#include <cstdint>
#include <string>
#include <sys/select.h>

class IPAddrMgr;

namespace ktCamDetect {

class PortEvents;

// The status values of a request, as they are reported to the host.
enum IpChangeStatus : int {
    IpChangeVerified = 0,
    IpChangeAccepted = 1,
    IpChangeReady = 2,
    IpChangeRunning = 3,
    IpChangeTimeOut = -1,
};

class IpChangeRequest {
public:
    virtual ~IpChangeRequest() = default;
    // Adds the request's socket; returns the descriptor or -1.
    virtual int FillFdSets(fd_set* read, fd_set* write, fd_set* except) = 0;
    // Non-zero when a transaction completed or failed.
    virtual int ProcessIo(fd_set* read, fd_set* write, fd_set* except) = 0;
    // Queues the first HTTP transaction.
    virtual void Start() {}
    // The verification scan saw the camera at this address.
    virtual void OnDetected(const std::string& ip) = 0;

    // Not owned.
    IPAddrMgr* manager = nullptr;
    // Not owned.
    PortEvents* owner = nullptr;
    std::string nic;
    std::string ipFrom;
    bool dhcp = false;
    std::string mac;
    std::string ipTo;
    std::string netmask;
    std::string gateway;
    std::string dns;
    std::string username;
    std::string password;
    uint32_t pluginId = 0;
    std::string oem;
    int status = IpChangeReady;
};

}  // namespace ktCamDetect
