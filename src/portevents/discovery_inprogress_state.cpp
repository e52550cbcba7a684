// A scan runs on the port.
#include <memory>

#include "plugin/host_messages.h"
#include "portevents/commands.h"
#include "portevents/port_events.h"
#include "portevents/state.h"

namespace ktCamDetect {

void DiscoveryInprogress::OnCablePluggedIn(const PoePort& eventPort)
{
    if (IsCurrentPort(eventPort)) {
        LogLine(LogUnexpected,
                "DiscoveryInprogress State. Unexpected event. Cable Plugged in current port %s on "
                "MAC %s",
                PortToString(eventPort).c_str(), Mac());
    } else {
        // The running scan will find the new camera as well.
        LogLine(LogDetail,
                "DiscoveryInprogress State. Unexpected event. Cable Plugged in port %s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
    }
}

void DiscoveryInprogress::OnCablePluggedOut(const PoePort& eventPort)
{
    if (IsCurrentPort(eventPort)) {
        LogLine(LogProgress,
                "DiscoveryInprogress State. Cable Plugged out on curent port %s MAC %s",
                PortToString(eventPort).c_str(), Mac());
        ResetResults();
    } else {
        LogLine(LogProgress, "DiscoveryInprogress State. Cable Plugged out on port %s MAC %s",
                PortToString(eventPort).c_str(), Mac());
    }
}

void DiscoveryInprogress::OnClientRequestedDiscovery()
{
    LogLine(LogUnexpected,
            "DiscoveryInprogress State. Unexpected event. Client requested discovery on MAC %s",
            Mac());
}

void DiscoveryInprogress::OnClientStoppedDiscovery()
{
    LogLine(LogProgress, "DiscoveryInprogress State. Client stopped discovery on MAC %s", Mac());
    StopScan();
}

void DiscoveryInprogress::OnClientRequestedAddressing()
{
    LogLine(LogUnexpected, "DiscoveryInprogress State. Client requested addressing on MAC %s",
            Mac());
}

void DiscoveryInprogress::OnNicPortPropertiesChanged()
{
    LogLine(LogProgress, "DiscoveryInprogress State. NIC Port properties changed on MAC %s",
            Mac());
    StopScan();
    Insert(std::make_shared<DiscoverCameras>(manager, owner, TriggerNicPortPropertiesChanged));
}

}  // namespace ktCamDetect
