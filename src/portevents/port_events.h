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

#include "devconfig/config_record.h"
#include "devconfig/port_history.h"
#include "ipchange/ip_change_request.h"
#include "ipchange/retry_action.h"
#include "netcfg/arp_manager.h"
#include "portevents/command_queue.h"
#include "portevents/poe_port.h"
#include "portevents/port_controller.h"
#include "portevents/state.h"
#include "util/ipaddress.h"

class IPAddrMgr;
class IPCameraDetection;
class TiXmlElement;
struct AdapterInfo;
struct CameraRecord;

namespace ktCamDetect {

// What the analysis of a scan decides for the camera found on a port.
enum BusinessLogicAction : int {
    Ignore = 0,
    // Moved to a free address of the adapter's subnet by an IP change request.
    ReAddress = 1,
    // Added to the host's configuration, or its configuration refreshed.
    AddCamera = 2,
    // The device of `other` is disabled, then the camera is added.
    EnableSwap = 3,
    // Added; it was recorded on another port.
    MovedHere = 4,
};

struct BusinessLogicResult {
    BusinessLogicAction action = Ignore;
    // The camera's own device record (a copy), or the plug-in record with the defaults for a
    // camera to be added.
    ConfigRecordPtr record;
    // A copy, not a reference: the analysis writes the history, which may move its entries.
    PortHistory other;
    bool otherValid = false;
};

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
    const std::string* CamerasText() const override;
    bool AppendStatus(TiXmlElement& element) override;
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

    // What happens to the camera found on each PoE port at the end of a scan.
    void DoPostDiscoveryProcessing();
    BusinessLogicResult AnalyseBusinessLogic(CameraRecord* camera, IPCameraDetection* detector);
    // What the end of a scan does with the verdict on the camera found on port.
    void ActOnVerdict(const CameraRecord& camera, const IPCameraDetection& detector,
                      const PoePort& port, const BusinessLogicResult& result);
    // True when the camera must be moved into the adapter's subnet; an empty record is filled
    // with the plug-in's defaults.
    bool UpdateWrongSubnetCamera(const CameraRecord& camera, ConfigRecordPtr& record,
                                 const PoePort& port);
    // True when a pending port has no camera whose re-addressing has been filed, so that only
    // a rescan can settle it.
    bool PendingPortsNeedRescan() const;

    // The re-addressing of the adapter's cameras.
    void DeleteIpChangeRequest(const std::string& mac);
    // False when the camera's driver has no request class.
    bool ProcessNewIpChangeRequest(uint32_t pluginId, const std::string& oem,
                                   const IpChangeParams& params);
    void FillAddressingTarget(const AdapterInfo& adapter, IpChangeParams& params) const;
    void ProcessIpChangeRequests();
    void OnAddressChangeDone(bool anyAccepted);
    void OnPostAddressingWaitDone();
    void FinishVerification();
    void AbortAddressing();
    // True while a request waits for its turn or runs its exchange: the scan then ends only
    // by an unchanged comparison.
    bool HasActiveIpChangeRequest() const;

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
    // Start of the wait after re-addressing, valid while waiting; the clock may read 0 then.
    uint32_t waitStart = 0;
    bool waiting = false;
    // The host filed, re-filed or deleted a request while the port was addressing; the next
    // pass looks at the requests whether or not any of them made progress.
    bool requestsChangedByHost = false;
    std::unique_ptr<ArpManager> arpManager;
    int mode = PoeNotManaged;
    std::unique_ptr<ktServerShared::RetryAction> retry;
    std::set<PoePort> adapterPorts;
    std::set<PoePort> pendingPorts;
    // The camera MAC of each port whose re-addressing the last analysis filed.
    std::map<PoePort, std::string> addressedCameraOfPort;
    // Addresses the analysis reserved for a camera it added, with that camera's MAC: the
    // camera's own reservation does not make it move.
    std::map<std::string, std::string> reservedForCamera;

private:
    void ReadDetectors(fd_set* read, fd_set* write, fd_set* except);
    void CheckResults();
    bool ProcessIpChangeRequestIo(fd_set* read, fd_set* write, fd_set* except);
    void OnRequestSettled(IpChangeRequest& request);
    uint32_t RescanDelayMilliseconds() const;
    PoePort FindCameraPort(const std::string& mac);
    void FileReAddress(const CameraRecord& camera, const PoePort& port,
                       const BusinessLogicResult& result);
    void AddFoundCamera(const CameraRecord& camera, const IPCameraDetection& detector,
                        const ConfigRecord& record);
    void DiscardIpChangeRequests();
    bool HasRequestForMac(const std::string& mac) const;
    // Sets the request's network tables and starts its exchange; true while it runs.
    bool StartIpChangeRequest(IpChangeRequest& request);
    // An accepted request whose camera the verification scans have not seen yet.
    bool HasRequestToVerify() const;
    void AddVerifiedCameras();
    void RemoveIpChangeRequest(const IpChangeRequest& request);
    // A new, empty detection element.
    void ClearDetection();

    // detection's camera elements as CamerasText gives them, printed when they were built,
    // and whether they need no mending to be carried.
    std::string camerasText_;
    bool camerasCarriable_ = true;
};

// The detectors every controller runs, in the order they are polled and reported.
PortEvents::DetectorList MakePortDetectors(PortEvents& owner);

}  // namespace ktCamDetect
