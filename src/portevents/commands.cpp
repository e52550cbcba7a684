#include "portevents/commands.h"

#include "manager/ip_addr_mgr.h"
#include "plugin/clock.h"
#include "plugin/host_messages.h"
#include "portevents/port_events.h"

namespace ktCamDetect {

namespace {

bool IsVerificationCycle(PortEvents::StateIndex index)
{
    return index == PortEvents::StatePostAddressingWaitPeriod ||
           index == PortEvents::StateAddressingVerificationInprogress;
}

// Every command that moves the port into another state opens a new retry window, so the
// window counts from the last change of state. The wait and the verification scan take turns
// until the camera is seen; that cycle is one stay, or the window would never run out.
void EnterState(PortEvents& owner, PortEvents::StateIndex index)
{
    if (owner.InState(index)) {
        return;
    }
    if (IsVerificationCycle(index) &&
        (owner.InState(PortEvents::StatePostAddressingWaitPeriod) ||
         owner.InState(PortEvents::StateAddressingVerificationInprogress))) {
        return;
    }
    owner.retry->Start();
}

void WarnUnknownTrigger(PortEvents* owner, CommandTrigger trigger, const char* text)
{
    if (owner != nullptr && trigger == TriggerNone) {
        LogLine(LogUnexpected,
                "Port Events %s. Unexpected condition. Creating %s command with unknown trigger",
                owner->adapterMac.c_str(), text);
    }
}

// A scan in the given state; posts a document when it starts from Idle, or when the results
// changed since the last refresh.
void BeginScan(PortEvents& owner, IPAddrMgr* manager, PortEvents::StateIndex index)
{
    EnterState(owner, index);
    owner.BeginDiscovery();
    const bool post = owner.InState(PortEvents::StateIdle) || !owner.RefreshResults();
    owner.currentState = owner.states[index];
    if (post && manager != nullptr) {
        manager->PostDiscoveryResult();
    }
}

}  // namespace

bool Command::MayExecute() const
{
    if (manager == nullptr) {
        return true;
    }
    return manager->MayExecuteCommand(owner, this);
}

DiscoverCameras::DiscoverCameras(IPAddrMgr* managerPtr, PortEvents* ownerPtr,
                                 CommandTrigger triggerValue)
    : Command(managerPtr, ownerPtr, triggerValue)
{
    WarnUnknownTrigger(owner, trigger, "Discovery cameras");
}

void DiscoverCameras::Execute()
{
    LogLine(LogProgress, "Command module. Discovering cameras on MAC %s",
            owner->adapterMac.c_str());
    BeginScan(*owner, manager, PortEvents::StateDiscoveryInprogress);
}

AddressCameras::AddressCameras(IPAddrMgr* managerPtr, PortEvents* ownerPtr,
                               CommandTrigger triggerValue)
    : Command(managerPtr, ownerPtr, triggerValue)
{
    WarnUnknownTrigger(owner, trigger, "Address cameras");
}

void AddressCameras::Execute()
{
    LogLine(LogProgress, "Command module. Addressing cameras on MAC %s",
            owner->adapterMac.c_str());
    EnterState(*owner, PortEvents::StateAddressingInprogress);
    owner->currentState = owner->states[PortEvents::StateAddressingInprogress];
    owner->ProcessIpChangeRequests();
}

StartPostAddressingWaitPeriod::StartPostAddressingWaitPeriod(IPAddrMgr* managerPtr,
                                                             PortEvents* ownerPtr,
                                                             CommandTrigger triggerValue)
    : Command(managerPtr, ownerPtr, triggerValue)
{
    WarnUnknownTrigger(owner, trigger, "Start post addressing wait period");
}

void StartPostAddressingWaitPeriod::Execute()
{
    LogLine(LogProgress,
            "Command module. Starting post addressing wait period for cameras on MAC %s",
            owner->adapterMac.c_str());
    EnterState(*owner, PortEvents::StatePostAddressingWaitPeriod);
    owner->waitStart = GetTickCount();
    owner->waiting = true;
    owner->currentState = owner->states[PortEvents::StatePostAddressingWaitPeriod];
}

AddressingVerification::AddressingVerification(IPAddrMgr* managerPtr, PortEvents* ownerPtr,
                                               CommandTrigger triggerValue)
    : Command(managerPtr, ownerPtr, triggerValue)
{
    WarnUnknownTrigger(owner, trigger, "addressing verification");
}

void AddressingVerification::Execute()
{
    LogLine(LogProgress, "Command module. Address verification for cameras on MAC %s",
            owner->adapterMac.c_str());
    BeginScan(*owner, manager, PortEvents::StateAddressingVerificationInprogress);
}

}  // namespace ktCamDetect
