// The controller of one network adapter: it runs the adapter's detectors as scans, decides
// when a scan is over, drives the adapter's IP change requests and contributes the adapter's
// part of every detection document. It has no thread or timer of its own; the manager's loop
// calls FillFdSets before its select() and Process after it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipchange/retry_action.h"
#include "netcfg/arp_manager.h"
#include "portevents/command_queue.h"
#include "portevents/ip_change_request.h"
#include "portevents/poe_port.h"
#include "portevents/port_controller.h"
#include "portevents/state.h"
#include "util/ipaddress.h"

class IPAddrMgr;
class IPCameraDetection;
class TiXmlElement;

namespace ktCamDetect {

class PortEvents : public PortController {
public:
    using DetectorList = std::vector<std::shared_ptr<IPCameraDetection>>;
    // Makes the detectors of a controller, each with the controller as its owner.
    using DetectorFactory = std::function<DetectorList(PortEvents& owner)>;

    enum StateIndex {
        StateIdle,
        StateDiscoveryInprogress,
        StateAddressingInprogress,
        StatePostAddressingWaitPeriod,
        StateAddressingVerificationInprogress,
        StateCount,
    };

    static constexpr uint32_t kResultCheckInterval = 10000;
    static constexpr uint32_t kInactivityLimit = 20000;
    static constexpr uint32_t kRetryPeriod = 10000;
    static constexpr uint32_t kRetryLimit = 300000;

    // Start must follow at once: the controller has no current state before it.
    PortEvents(IPAddrMgr* manager, const std::string& adapterMac);
    PortEvents(IPAddrMgr* manager, const std::string& adapterMac, const DetectorFactory& factory);
    ~PortEvents() override;
    PortEvents(const PortEvents&) = delete;
    PortEvents& operator=(const PortEvents&) = delete;

    void Start() override;
    int FillFdSets(fd_set* read, fd_set* write, fd_set* except) override;
    void Process(fd_set* read, fd_set* write, fd_set* except) override;
    bool IsAddressingInProgress() const override;
    bool AppendResults(TiXmlElement& element) override;
    void WriteIpChangeRequests(TiXmlElement& parent) override;

    void SetEnabled(bool value) override { enabled = value; }
    void SetMode(int value) override { mode = value; }
    void AddAdapterPort(const PoePort& port) override { adapterPorts.insert(port); }
    void AddPendingPort(const PoePort& port) override { pendingPorts.insert(port); }
    void RemovePendingPort(const PoePort& port) override { pendingPorts.erase(port); }
    // True when the port's stored power state changed (or the port was new).
    bool SetPortPowerState(const PoePort& port, int powered) override;
    void ProcessIpAddressingRequest(TiXmlElement& devices, uint32_t pluginId,
                                    IpChangeParams& params) override;

    // Port events, handed to the current state.
    void OnCablePluggedIn(const PoePort& port) override;
    void OnCablePluggedOut(const PoePort& port) override;
    void OnClientRequestedDiscovery() override;
    void OnClientStoppedDiscovery() override;
    void OnClientRequestedAddressing() override;
    void OnNicPortPropertiesChanged() override;

    void BeginDiscovery();
    // True when the detectors' results are what they were at the last refresh.
    bool RefreshResults();
    void ResetDetectionResults(bool post);
    void StopDiscovery(bool byClient);
    void EndOperation(bool byClient);

    std::string GetAdapterAddress() const;
    bool IsIpInNicSubnet(const quillon::ipaddress& ip) const;
    bool IsRecordInNicSubnet(const std::string& ip) const;
    bool IsPoeManaged() const { return mode == PoeDedicated || mode == PoeSwitch; }
    bool IsSwitchMode() const { return mode == PoeSwitch; }
    int GetFirstPortGroup() const;

    bool InState(StateIndex index) const;
    State& StateOf(StateIndex index) const { return *states[index]; }
    // The manager's post of a detection document.
    void PostDiscoveryResult();
    // The return to Idle at the end of the last queued operation; gives up the port that had
    // control and posts the results.
    void SwitchToIdle();

    // Work of the camera analysis and the addressing operations that the scan, the queue and
    // the states hand over to.
    void DoPostDiscoveryProcessing();
    void ProcessIpChangeRequests();
    void OnPostAddressingWaitDone();
    void FinishVerification();
    void AbortAddressing();

    std::array<std::shared_ptr<State>, StateCount> states;
    std::shared_ptr<State> currentState;
    CommandQueue commands;
    // Not owned.
    IPAddrMgr* manager;
    DetectorList detectors;
    bool discovering = false;
    std::unordered_map<PoePort, int, PoePortHash> portPowerStates;
    uint32_t lastActivity = 0;
    uint32_t lastResultCheck = 0;
    // The adapter's camera elements of the running or last scan; always present.
    std::unique_ptr<TiXmlElement> detection;
    std::string adapterMac;
    bool enabled = true;
    // By the camera's current address; an entry exists only while its list is not empty.
    std::map<std::string, std::vector<std::shared_ptr<IpChangeRequest>>> ipChangeRequests;
    // Accepted requests waiting for the verification scan, by camera MAC text.
    std::map<std::string, std::weak_ptr<IpChangeRequest>> toVerify;
    // Start of the wait after re-addressing; 0 while no wait runs.
    uint32_t waitStart = 0;
    std::unique_ptr<ArpManager> arpManager;
    int mode = PoeNotManaged;
    std::unique_ptr<ktServerShared::RetryAction> retry;
    std::set<PoePort> adapterPorts;
    std::set<PoePort> pendingPorts;

private:
    void ReadDetectors(fd_set* read, fd_set* write, fd_set* except);
    void CheckResults();
    bool ProcessIpChangeRequestIo(fd_set* read, fd_set* write, fd_set* except);
    void OnRequestSettled(const IpChangeRequest& request);
    uint32_t RescanDelayMilliseconds() const;
};

// The detectors every controller runs, in the order they are polled and reported.
PortEvents::DetectorList MakePortDetectors(PortEvents& owner);

}  // namespace ktCamDetect
