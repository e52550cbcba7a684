// A scan checks that re-addressed cameras answer at their new addresses.
#include <memory>

#include "plugin/host_messages.h"
#include "portevents/commands.h"
#include "portevents/port_events.h"
#include "portevents/state.h"

namespace ktCamDetect {

void AddressingVerificationInprogress::OnCablePluggedIn(const PoePort& eventPort)
{
    if (IsCurrentPort(eventPort)) {
        LogLine(LogUnexpected,
                "AddressingVerificationInprogress State. Unexpected event. Cable plugged into "
                "current port %s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
    } else {
        LogLine(LogProgress,
                "AddressingVerificationInprogress State. Unexpected event. Cable plugged into port "
                "%s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
    }
}

void AddressingVerificationInprogress::OnCablePluggedOut(const PoePort& eventPort)
{
    if (IsCurrentPort(eventPort)) {
        LogLine(LogProgress,
                "AddressingVerificationInprogress State. Cable plugged out of current port %s on "
                "MAC %s",
                PortToString(eventPort).c_str(), Mac());
        ResetResults();
        AbortAddressing();
    } else {
        LogLine(LogProgress,
                "AddressingVerificationInprogress State. Cable plugged out of port %s on MAC %s",
                PortToString(eventPort).c_str(), Mac());
    }
}

void AddressingVerificationInprogress::OnClientRequestedDiscovery()
{
    LogLine(LogUnexpected,
            "AddressingVerificationInprogress State. Unexpected event. Client requested discovery "
            "on MAC %s",
            Mac());
}

void AddressingVerificationInprogress::OnClientStoppedDiscovery()
{
    LogLine(LogProgress,
            "AddressingVerificationInprogress State. Client stopped discovery on MAC %s", Mac());
    AbortAddressing();
    StopScan();
}

void AddressingVerificationInprogress::OnClientRequestedAddressing()
{
    LogLine(LogUnexpected,
            "AddressingVerificationInprogress State. Unexpected event. Client requested addressing "
            "on MAC %s",
            Mac());
}

void AddressingVerificationInprogress::OnNicPortPropertiesChanged()
{
    LogLine(LogProgress,
            "AddressingVerificationInprogress State. NIC Port properties changed on MAC %s", Mac());
    AbortAddressing();
    StopScan();
    Insert(std::make_shared<DiscoverCameras>(manager, owner, TriggerNicPortPropertiesChanged));
}

}  // namespace ktCamDetect
