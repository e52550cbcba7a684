// The four kinds of work a port queues. Each moves the port into its state when it starts;
// none completes itself: the end of the scan, of the addressing or of the wait does.
#pragma once

#include "portevents/command.h"

namespace ktCamDetect {

class DiscoverCameras : public Command {
public:
    DiscoverCameras(IPAddrMgr* manager, PortEvents* owner, CommandTrigger trigger);
    void Execute() override;
};

class AddressCameras : public Command {
public:
    AddressCameras(IPAddrMgr* manager, PortEvents* owner, CommandTrigger trigger);
    void Execute() override;
    bool IsAddressCameras() const override { return true; }
};

class StartPostAddressingWaitPeriod : public Command {
public:
    StartPostAddressingWaitPeriod(IPAddrMgr* manager, PortEvents* owner, CommandTrigger trigger);
    void Execute() override;
};

class AddressingVerification : public Command {
public:
    AddressingVerification(IPAddrMgr* manager, PortEvents* owner, CommandTrigger trigger);
    void Execute() override;
};

}  // namespace ktCamDetect
