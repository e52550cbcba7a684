// A unit of a port's work that takes longer than one call.
#pragma once

class IPAddrMgr;

namespace ktCamDetect {

class PortEvents;

enum CommandStatus : int {
    Queued = 0,
    Executing = 1,
    // Removed the next time the queue runs.
    Done = 2,
};

// Why a command was made; it never changes after construction.
enum CommandTrigger : int {
    TriggerNone = 0,
    TriggerStartUp = 1,
    TriggerCablePluggedIn = 2,
    TriggerCablePluggedOut = 3,
    TriggerClientRequestedDiscovery = 4,
    TriggerClientRequestedAddressing = 5,
    TriggerNicPortPropertiesChanged = 6,
    TriggerAddressingRetry = 7,
};

class Command {
public:
    Command() = default;
    Command(IPAddrMgr* manager, PortEvents* owner, CommandTrigger trigger)
        : manager(manager), owner(owner), trigger(trigger)
    {
    }
    virtual ~Command() = default;
    virtual void Execute() = 0;
    // Re-addressing cameras is the one kind of command that must not run on two adapters at once.
    virtual bool IsAddressCameras() const { return false; }

    // Asks the manager whether another adapter's work holds this command back.
    bool MayExecute() const;

    CommandStatus status = Queued;
    // Not owned.
    IPAddrMgr* manager = nullptr;
    // Not owned.
    PortEvents* owner = nullptr;
    CommandTrigger trigger = TriggerNone;
};

}  // namespace ktCamDetect
