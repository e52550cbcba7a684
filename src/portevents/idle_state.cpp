// The port waits for something to do. Only this state takes control of a port.
#include <memory>
#include <typeinfo>

#include "plugin/host_messages.h"
#include "portevents/commands.h"
#include "portevents/port_events.h"
#include "portevents/state.h"

namespace ktCamDetect {

void Idle::OnCablePluggedIn(const PoePort& eventPort)
{
    if (port.first >= 0 && port.second >= 0) {
        LogLine(LogFailure,
                "Idle State. Cable Plugged in port %s on MAC %s  but port %s has control",
                PortToString(eventPort).c_str(), Mac(), PortToString(port).c_str());
        return;
    }
    port = eventPort;
    LogLine(LogProgress, "Idle State. Cable Plugged in port %s on MAC %s",
            PortToString(eventPort).c_str(), Mac());
    Queue(std::make_shared<DiscoverCameras>(manager, owner, TriggerCablePluggedIn));
}

void Idle::OnCablePluggedOut(const PoePort& eventPort)
{
    // A camera unplugged from any port must be noticed, so this port takes over whatever port
    // had control.
    port = eventPort;
    LogLine(LogProgress, "Idle State. Cable Plugged out of port %s on MAC %s",
            PortToString(eventPort).c_str(), Mac());
    Queue(std::make_shared<DiscoverCameras>(manager, owner, TriggerCablePluggedOut));
}

void Idle::OnClientRequestedDiscovery()
{
    LogLine(LogProgress, "Idle State. Client requested discovery on MAC %s", Mac());
    owner->pendingPorts = owner->adapterPorts;
    Queue(std::make_shared<DiscoverCameras>(manager, owner, TriggerClientRequestedDiscovery));
}

void Idle::OnClientStoppedDiscovery()
{
    owner->pendingPorts.clear();
    LogLine(LogUnexpected, "Idle State. Unexpected event. Client stopped discovery on MAC %s",
            Mac());
}

void Idle::OnClientRequestedAddressing()
{
    LogLine(LogProgress, "Idle State. Client requested addressing on MAC %s", Mac());
    // One waiting addressing command takes every request filed before it runs; another one
    // would only find nothing to do.
    if (owner->commands.ContainsWaiting(typeid(AddressCameras))) {
        LogLine(LogProgress, "Idle State. Addressing already queued on MAC %s", Mac());
        return;
    }
    Queue(std::make_shared<AddressCameras>(manager, owner, TriggerClientRequestedAddressing));
}

void Idle::OnNicPortPropertiesChanged()
{
    LogLine(LogProgress, "Idle State. NIC Port properties changed on MAC %s", Mac());
    OnClientRequestedDiscovery();
}

}  // namespace ktCamDetect
