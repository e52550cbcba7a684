// The five states of a port controller. Each state decides how the port reacts to the six
// port events: what is logged, which command is queued, what is stopped or aborted. No state
// changes the controller's current state itself; the commands and the end of an operation do.
#pragma once

#include <memory>

#include "portevents/command.h"
#include "portevents/poe_port.h"

class IPAddrMgr;

namespace ktCamDetect {

class PortEvents;

class State {
public:
    State(IPAddrMgr* manager, PortEvents* owner);
    virtual ~State() = default;

    virtual void OnCablePluggedIn(const PoePort& port) = 0;
    virtual void OnCablePluggedOut(const PoePort& port) = 0;
    virtual void OnClientRequestedDiscovery() = 0;
    virtual void OnClientStoppedDiscovery() = 0;
    virtual void OnClientRequestedAddressing() = 0;
    virtual void OnNicPortPropertiesChanged() = 0;

    // Not owned.
    IPAddrMgr* manager;
    // Not owned.
    PortEvents* owner;
    // Written only by Idle: while it holds a port, that port has control.
    PoePort port;

protected:
    const char* Mac() const;
    // The busy states take the port that has control as theirs.
    bool IsCurrentPort(const PoePort& eventPort) const;

    // Appends behind everything waiting and runs the queue.
    void Queue(const std::shared_ptr<Command>& command);
    // Puts the command right behind the executing one and completes that one.
    void Insert(const std::shared_ptr<Command>& command);
    void StopScan();
    void ResetResults();
    void AbortAddressing();
};

class Idle : public State {
public:
    using State::State;
    void OnCablePluggedIn(const PoePort& port) override;
    void OnCablePluggedOut(const PoePort& port) override;
    void OnClientRequestedDiscovery() override;
    void OnClientStoppedDiscovery() override;
    void OnClientRequestedAddressing() override;
    void OnNicPortPropertiesChanged() override;
};

class DiscoveryInprogress : public State {
public:
    using State::State;
    void OnCablePluggedIn(const PoePort& port) override;
    void OnCablePluggedOut(const PoePort& port) override;
    void OnClientRequestedDiscovery() override;
    void OnClientStoppedDiscovery() override;
    void OnClientRequestedAddressing() override;
    void OnNicPortPropertiesChanged() override;
};

class AddressingInprogress : public State {
public:
    using State::State;
    void OnCablePluggedIn(const PoePort& port) override;
    void OnCablePluggedOut(const PoePort& port) override;
    void OnClientRequestedDiscovery() override;
    void OnClientStoppedDiscovery() override;
    void OnClientRequestedAddressing() override;
    void OnNicPortPropertiesChanged() override;
};

class PostAddressingWaitPeriod : public State {
public:
    using State::State;
    void OnCablePluggedIn(const PoePort& port) override;
    void OnCablePluggedOut(const PoePort& port) override;
    void OnClientRequestedDiscovery() override;
    void OnClientStoppedDiscovery() override;
    void OnClientRequestedAddressing() override;
    void OnNicPortPropertiesChanged() override;
};

class AddressingVerificationInprogress : public State {
public:
    using State::State;
    void OnCablePluggedIn(const PoePort& port) override;
    void OnCablePluggedOut(const PoePort& port) override;
    void OnClientRequestedDiscovery() override;
    void OnClientStoppedDiscovery() override;
    void OnClientRequestedAddressing() override;
    void OnNicPortPropertiesChanged() override;
};

}  // namespace ktCamDetect
