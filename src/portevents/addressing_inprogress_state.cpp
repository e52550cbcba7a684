// Cameras of the port are being re-addressed.
#include <memory>

#include "plugin/host_messages.h"
#include "portevents/commands.h"
#include "portevents/port_events.h"
#include "portevents/state.h"

namespace ktCamDetect {

void AddressingInprogress::OnCablePluggedIn(const PoePort& eventPort)
{
    LogLine(IsCurrentPort(eventPort) ? LogUnexpected : LogProgress,
            "AddressingInprogress State. Unexpected event. Cable plugged in port %s on MAC %s",
            PortToString(eventPort).c_str(), Mac());
}

void AddressingInprogress::OnCablePluggedOut(const PoePort& eventPort)
{
    if (IsCurrentPort(eventPort)) {
        LogLine(LogProgress,
                "AddressingInprogress State. Cable plugged out  of current port %s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
        ResetResults();
        AbortAddressing();
    } else {
        LogLine(LogProgress, "AddressingInprogress State. Cable plugged out of port %s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
    }
}

void AddressingInprogress::OnClientRequestedDiscovery()
{
    LogLine(LogUnexpected,
            "AddressingInprogress State. Unexpected event. Client requested discovery on MAC %s",
            Mac());
}

void AddressingInprogress::OnClientStoppedDiscovery()
{
    LogLine(LogProgress, "AddressingInprogress State. Client stopped discovery on MAC %s", Mac());
    AbortAddressing();
    StopScan();
}

void AddressingInprogress::OnClientRequestedAddressing()
{
    LogLine(LogUnexpected,
            "AddressingInprogress State. Unexpected event. Client requested addressing on MAC %s",
            Mac());
}

void AddressingInprogress::OnNicPortPropertiesChanged()
{
    LogLine(LogProgress, "AddressingInprogress State. NIC Port properties changed on MAC %s",
            Mac());
    AbortAddressing();
    StopScan();
    Insert(std::make_shared<DiscoverCameras>(manager, owner, TriggerNicPortPropertiesChanged));
}

}  // namespace ktCamDetect
