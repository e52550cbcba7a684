// Re-addressed cameras are given time to come up at their new addresses.
#include <memory>

#include "plugin/host_messages.h"
#include "portevents/commands.h"
#include "portevents/port_events.h"
#include "portevents/state.h"

namespace ktCamDetect {

void PostAddressingWaitPeriod::OnCablePluggedIn(const PoePort& eventPort)
{
    if (IsCurrentPort(eventPort)) {
        LogLine(LogUnexpected,
                "PostAddressingWaitPeriod State. Unexpected event. Cable plugged into current port "
                "%s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
    } else {
        LogLine(LogProgress,
                "PostAddressingWaitPeriod State. Unexpected event. Cable plugged into port %s on "
                "MAC %s",
                PortToString(eventPort).c_str(), Mac());
    }
}

void PostAddressingWaitPeriod::OnCablePluggedOut(const PoePort& eventPort)
{
    if (IsCurrentPort(eventPort)) {
        LogLine(LogProgress,
                "PostAddressingWaitPeriod State. Cable plugged out of current port %s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
        ResetResults();
        AbortAddressing();
    } else {
        LogLine(LogProgress,
                "PostAddressingWaitPeriod State. Cable plugged out of port %s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
    }
}

void PostAddressingWaitPeriod::OnClientRequestedDiscovery()
{
    LogLine(LogUnexpected,
            "PostAddressingWaitPeriod State. Unexpected event. Client requested discovery on MAC "
            "%s",
            Mac());
}

void PostAddressingWaitPeriod::OnClientStoppedDiscovery()
{
    LogLine(LogProgress, "PostAddressingWaitPeriod State. Client stopped discovery on MAC %s",
            Mac());
    AbortAddressing();
    StopScan();
}

void PostAddressingWaitPeriod::OnClientRequestedAddressing()
{
    LogLine(LogUnexpected,
            "PostAddressingWaitPeriod State. Unexpected event. Client requested addressing on MAC "
            "%s",
            Mac());
}

void PostAddressingWaitPeriod::OnNicPortPropertiesChanged()
{
    LogLine(LogProgress, "PostAddressingWaitPeriod State. NIC Port properties changed on MAC %s",
            Mac());
    AbortAddressing();
    StopScan();
    Insert(std::make_shared<DiscoverCameras>(manager, owner, TriggerNicPortPropertiesChanged));
}

}  // namespace ktCamDetect
