// What the manager asks of an adapter's controller. The manager talks to controllers only
// through this interface, so its loop can be driven by any controller.
#pragma once

#include <cstdint>
#include <string>
#include <sys/select.h>
#include <utility>

#include "portevents/ip_change_params.h"

class TiXmlElement;

namespace ktCamDetect {

// (PoE device number, port number); (-1,-1) for none.
using PoePort = std::pair<int, int>;

class PortController {
public:
    virtual ~PortController() = default;

    // Adds the controller's descriptors to the sets; returns the highest of them, or -1.
    virtual int FillFdSets(fd_set* read, fd_set* write, fd_set* except) = 0;
    // One pass after the wait; the sets hold the ready descriptors, or nothing after a sleep.
    virtual void Process(fd_set* read, fd_set* write, fd_set* except) = 0;
    virtual bool IsAddressingInProgress() const = 0;
    // Appends the pending IP change requests under the settings' "IPAddressing" element;
    // a controller that has none adds nothing.
    virtual void WriteIpChangeRequests(TiXmlElement& /*ipAddressing*/) {}
    // Puts the adapter's part into the "Detection" element of a detection document; true when
    // the adapter has no scan in progress. A controller that scans nothing adds nothing.
    virtual bool AppendResults(TiXmlElement& /*detection*/) { return true; }
    // The camera elements AppendResults would put in, as PrintXmlCompact prints them one after
    // another, when they are known as text and need none of quillon::MakeCarriable's changes;
    // null otherwise. Valid until the controller's next pass.
    virtual const std::string* CamerasText() const { return nullptr; }
    // AppendResults without the camera elements, for a manager that puts in CamerasText
    // instead. Only called where CamerasText is not null.
    virtual bool AppendStatus(TiXmlElement& detection) { return AppendResults(detection); }

    // What the host's documents tell the controller.
    virtual void Start() {}
    virtual void SetEnabled(bool /*enabled*/) {}
    virtual void SetMode(int /*mode*/) {}
    virtual void AddAdapterPort(const PoePort& /*port*/) {}
    virtual void AddPendingPort(const PoePort& /*port*/) {}
    virtual void RemovePendingPort(const PoePort& /*port*/) {}
    // Records the power of a port; true when it is new or changed.
    virtual bool SetPortPowerState(const PoePort& /*port*/, int /*powered*/) { return false; }
    virtual void ProcessIpAddressingRequest(TiXmlElement& /*devices*/, uint32_t /*pluginId*/,
                                            IpChangeParams& /*params*/)
    {
    }

    // Events for the controller's current state.
    virtual void OnNicPortPropertiesChanged() {}
    virtual void OnClientRequestedAddressing() {}
    virtual void OnClientRequestedDiscovery() {}
    virtual void OnClientStoppedDiscovery() {}
    virtual void OnCablePluggedIn(const PoePort& /*port*/) {}
    virtual void OnCablePluggedOut(const PoePort& /*port*/) {}
};

}  // namespace ktCamDetect
