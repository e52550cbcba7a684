// The plug-in's manager: the queue the host posts into, and the loop that runs in Read.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "portevents/command.h"
#include "portevents/port_controller.h"
#include "util/loop_waiter.h"
#include "util/msgqueue.h"

class TiXmlDocument;

class IPAddrMgr : public quillon::msgqueue {
public:
    static constexpr std::size_t kQueueLimit = 5000;
    static constexpr unsigned kWaitMilliseconds = 1000;

    using ControllerPtr = std::shared_ptr<ktCamDetect::PortController>;
    using PoePortKey = std::pair<int, int>;

    IPAddrMgr();
    ~IPAddrMgr() override;

    // Body of Read: returns once Stop has been called.
    void Run();
    void Stop();
    bool StopRequested() const { return stopRequested.load(); }
    // One wait and one pass of every controller.
    void Poll();

    bool MayExecuteCommand(const ktCamDetect::PortController* controller,
                           const ktCamDetect::Command* command) const;

    void OnServerConfig(TiXmlDocument& document);
    void OnDeviceMessage(TiXmlDocument& document);

    // Tests substitute the wait; the manager does not own the waiter.
    void SetLoopWaiter(quillon::LoopWaiter* waiter) { waiter_ = waiter; }

    uint32_t rescanDelay = 20;
    std::map<std::string, ControllerPtr> portsByMac;
    std::map<PoePortKey, ControllerPtr> portsByPoePort;
    std::atomic<bool> stopRequested{false};
    uint8_t networkKnown = 0;
    uint8_t autoAdd = 0;

protected:
    void msghandler(quillon::message& msg) override;

private:
    quillon::LoopWaiter* waiter_;
};
