#include "portevents/state.h"

#include "portevents/port_events.h"

namespace ktCamDetect {

State::State(IPAddrMgr* managerPtr, PortEvents* ownerPtr)
    : manager(managerPtr), owner(ownerPtr), port(kNoPort)
{
}

const char* State::Mac() const
{
    return owner->adapterMac.c_str();
}

bool State::IsCurrentPort(const PoePort& eventPort) const
{
    return eventPort == owner->StateOf(PortEvents::StateIdle).port;
}

void State::Queue(const std::shared_ptr<Command>& command)
{
    owner->commands.Append(command);
    owner->commands.CompleteCurrent();
}

void State::Insert(const std::shared_ptr<Command>& command)
{
    owner->commands.InsertNext(command);
    owner->commands.CompleteCurrent();
}

void State::StopScan()
{
    owner->StopDiscovery(true);
}

void State::ResetResults()
{
    owner->ResetDetectionResults(false);
}

void State::AbortAddressing()
{
    owner->AbortAddressing();
}

}  // namespace ktCamDetect
