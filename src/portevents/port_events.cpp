#include "portevents/port_events.h"

#include <algorithm>

#include <tinyxml.h>

#include "detection/ip_camera_detection.h"
#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "netcfg/os_object_factory.h"
#include "plugin/carriable_document.h"
#include "plugin/clock.h"
#include "plugin/host_messages.h"
#include "portevents/commands.h"

namespace ktCamDetect {

namespace {

const char* const kDetectionElement = "Detection";

std::unique_ptr<TiXmlElement> NewDetectionElement()
{
    return std::unique_ptr<TiXmlElement>(new TiXmlElement(kDetectionElement));
}

}  // namespace

PortEvents::PortEvents(IPAddrMgr* manager, const std::string& adapterMac)
    : PortEvents(manager, adapterMac, &MakePortDetectors)
{
}

PortEvents::PortEvents(IPAddrMgr* managerPtr, const std::string& mac,
                       const DetectorFactory& factory)
    : manager(managerPtr),
      detection(NewDetectionElement()),
      adapterMac(mac),
      arpManager(Varden_OSObjectFactory::OSObjectFactory::Instance().CreateArpManager()),
      retry(ktServerShared::PeriodicRetry::Create(kRetryPeriod, kRetryLimit))
{
    states[StateIdle] = std::make_shared<Idle>(manager, this);
    states[StateDiscoveryInprogress] = std::make_shared<DiscoveryInprogress>(manager, this);
    states[StateAddressingInprogress] = std::make_shared<AddressingInprogress>(manager, this);
    states[StatePostAddressingWaitPeriod] =
        std::make_shared<PostAddressingWaitPeriod>(manager, this);
    states[StateAddressingVerificationInprogress] =
        std::make_shared<AddressingVerificationInprogress>(manager, this);
    if (factory) {
        detectors = factory(*this);
    }
}

PortEvents::~PortEvents()
{
    // A controller that goes in the middle of addressing leaves no ARP entry or route behind.
    for (const auto& entry : ipChangeRequests) {
        for (const auto& request : entry.second) {
            request->StopHttpWork();
            request->RemoveNetworkTables();
        }
    }
}

void PortEvents::Start()
{
    LogLine(LogProgress, "Port events %s. Starting up...", adapterMac.c_str());
    commands.Append(std::make_shared<DiscoverCameras>(manager, this, TriggerStartUp));
    commands.CompleteCurrent();
}

int PortEvents::FillFdSets(fd_set* read, fd_set* write, fd_set* except)
{
    int highest = -1;
    for (const auto& detector : detectors) {
        highest = std::max(highest, detector->PrepareSelect(read, write, except));
    }
    for (const auto& entry : ipChangeRequests) {
        for (const auto& request : entry.second) {
            highest = std::max(highest, request->FillFdSets(read, write, except));
        }
    }
    return highest;
}

void PortEvents::Process(fd_set* read, fd_set* write, fd_set* except)
{
    if (discovering) {
        ReadDetectors(read, write, except);
    }
    // While a camera is being re-addressed its replies may stop for a while, so only a
    // comparison ends the scan then. A request that has ended moves nothing any more.
    if (discovering && !HasActiveIpChangeRequest() &&
        TimeoutElapsed(lastActivity, kInactivityLimit)) {
        LogLine(LogProgress, "No more camera activity. Stopping further scanning.");
        StopDiscovery(false);
    }
    const bool progress = ProcessIpChangeRequestIo(read, write, except);
    const bool changedByHost = requestsChangedByHost && InState(StateAddressingInprogress);
    requestsChangedByHost = false;
    if (progress || changedByHost) {
        ProcessIpChangeRequests();
    }
    if (waiting && TimeoutElapsed(waitStart, RescanDelayMilliseconds())) {
        waiting = false;
        waitStart = 0;
        OnPostAddressingWaitDone();
    }
    commands.Process();
}

void PortEvents::ReadDetectors(fd_set* read, fd_set* write, fd_set* except)
{
    // Every detector reads what this pass brought before any comparison: after a pass that
    // came late, a comparison made midway would see only the detectors read so far and could
    // end the scan on replies still waiting in the others' sockets.
    bool active = false;
    for (const auto& detector : detectors) {
        if (detector->ProcessReadable(read, write, except) != 0) {
            active = true;
        }
    }
    if (!active) {
        return;
    }
    lastActivity = GetTickCount();
    if (TimeoutElapsed(lastResultCheck, kResultCheckInterval)) {
        CheckResults();
    }
}

void PortEvents::CheckResults()
{
    if (RefreshResults()) {
        LogLine(LogProgress, "Port events on MAC %s. No new cameras detected", adapterMac.c_str());
        StopDiscovery(false);
    } else {
        LogLine(LogProgress, "Port events on MAC %s. New cameras detected", adapterMac.c_str());
        PostDiscoveryResult();
    }
    lastResultCheck = GetTickCount();
}

bool PortEvents::ProcessIpChangeRequestIo(fd_set* read, fd_set* write, fd_set* except)
{
    // A copy, so that whatever the requests' work does to the map cannot invalidate the walk.
    std::vector<std::shared_ptr<IpChangeRequest>> requests;
    for (const auto& entry : ipChangeRequests) {
        requests.insert(requests.end(), entry.second.begin(), entry.second.end());
    }
    bool progress = false;
    for (const auto& request : requests) {
        const int before = request->status;
        if (request->ProcessIo(read, write, except) != 0) {
            progress = true;
        }
        const int after = request->status;
        if (after != before && (after == IpChangeAccepted || after < 0)) {
            OnRequestSettled(*request);
        }
    }
    return progress;
}

void PortEvents::OnRequestSettled(IpChangeRequest& request)
{
    LogLine(LogProgress,
            "Port Events %s. Done with addressing operations for camera %s,%s. Deleting network "
            "table entries",
            adapterMac.c_str(), request.ipFrom.c_str(), request.mac.c_str());
    // The request removes what it set as its status changes; asking again changes nothing.
    request.RemoveNetworkTables();

    const CommandTrigger trigger = commands.FrontTrigger();
    // One retry only: a scan that itself retries, or one without a known reason, gets none.
    if (IsPoeManaged() && request.status == IpChangeTimeOut && !commands.Empty() &&
        trigger != TriggerNone && trigger != TriggerAddressingRetry &&
        !commands.ContainsWaiting(typeid(DiscoverCameras))) {
        LogLine(LogProgress,
                "Port Events %s. Addressing operation for camera %s,%s failed due to time out "
                "error. Queuing discover command for a one time retry",
                adapterMac.c_str(), request.ipFrom.c_str(), request.mac.c_str());
        commands.Append(std::make_shared<DiscoverCameras>(manager, this, TriggerAddressingRetry));
    }
}

uint32_t PortEvents::RescanDelayMilliseconds() const
{
    const uint64_t seconds = manager != nullptr ? manager->rescanDelay : 0;
    const uint64_t milliseconds = seconds * 1000u;
    // A delay beyond the clock's range waits as long as the clock can tell.
    return static_cast<uint32_t>(std::min<uint64_t>(milliseconds, UINT32_MAX));
}

void PortEvents::OnCablePluggedIn(const PoePort& port)
{
    if (currentState != nullptr) {
        currentState->OnCablePluggedIn(port);
    }
}

void PortEvents::OnCablePluggedOut(const PoePort& port)
{
    if (currentState != nullptr) {
        currentState->OnCablePluggedOut(port);
    }
}

void PortEvents::OnClientRequestedDiscovery()
{
    if (currentState != nullptr) {
        currentState->OnClientRequestedDiscovery();
    }
}

void PortEvents::OnClientStoppedDiscovery()
{
    if (currentState != nullptr) {
        currentState->OnClientStoppedDiscovery();
    }
}

void PortEvents::OnClientRequestedAddressing()
{
    if (currentState != nullptr) {
        currentState->OnClientRequestedAddressing();
    }
}

void PortEvents::OnNicPortPropertiesChanged()
{
    if (currentState != nullptr) {
        currentState->OnNicPortPropertiesChanged();
    }
}

bool PortEvents::IsAddressingInProgress() const
{
    return InState(StateAddressingInprogress);
}

bool PortEvents::InState(StateIndex index) const
{
    return currentState != nullptr && currentState == states[index];
}

void PortEvents::BeginDiscovery()
{
    const AdapterTable& table = Adapters();
    const auto adapter = table.find(adapterMac);
    if (adapter != table.end() && enabled && !adapter->second.ipAddress.IsZero()) {
        for (const auto& detector : detectors) {
            detector->BindAdapter(adapterMac, adapter->second);
        }
    }
    ClearDetection();
    discovering = true;
    lastActivity = GetTickCount();
    lastResultCheck = lastActivity;
}

bool PortEvents::RefreshResults()
{
    detection = NewDetectionElement();
    for (const auto& detector : detectors) {
        detector->AppendResults(*detection);
    }
    // Printed once here, the cameras serve both the comparison with the refresh before and
    // every document posted until the next one; a scan of hundreds of cameras would otherwise
    // copy and print them again for each.
    std::string text;
    bool carriable = true;
    for (const TiXmlElement* camera = detection->FirstChildElement(); camera != nullptr;
         camera = camera->NextSiblingElement()) {
        text << *camera;
        carriable = carriable && quillon::IsCarriableElement(*camera);
    }
    const bool same = text == camerasText_;
    camerasText_ = std::move(text);
    camerasCarriable_ = carriable;
    return same;
}

void PortEvents::ClearDetection()
{
    detection = NewDetectionElement();
    camerasText_.clear();
    camerasCarriable_ = true;
}

void PortEvents::ResetDetectionResults(bool post)
{
    ClearDetection();
    // A record queued before the reset would otherwise bring back a camera that has gone.
    for (const auto& detector : detectors) {
        detector->ClearResults();
        detector->pending.clear();
    }
    if (post) {
        PostDiscoveryResult();
    }
}

void PortEvents::StopDiscovery(bool byClient)
{
    for (const auto& detector : detectors) {
        detector->FinishScan();
    }
    RefreshResults();
    for (const auto& detector : detectors) {
        detector->Stop();
    }
    discovering = false;
    EndOperation(byClient);
}

void PortEvents::EndOperation(bool byClient)
{
    const bool autoAdd = manager != nullptr && manager->autoAdd != 0;
    if (IsPoeManaged() || autoAdd) {
        if (InState(StateAddressingVerificationInprogress)) {
            FinishVerification();
        } else if (!byClient && IsPoeManaged()) {
            DoPostDiscoveryProcessing();
            // A port whose camera is about to be re-addressed is settled by the verification
            // scan; a rescan ahead of the addressing would only discard and re-file its request.
            if (PendingPortsNeedRescan() && retry->Check() != ktServerShared::RetryExpired) {
                commands.InsertNext(
                    std::make_shared<DiscoverCameras>(manager, this, commands.FrontTrigger()));
            }
        }
    }
    if (!commands.CompleteCurrent()) {
        LogLine(LogProgress, "Port events %s. Switching to Idle state.", adapterMac.c_str());
        SwitchToIdle();
    }
}

void PortEvents::SwitchToIdle()
{
    currentState = states[StateIdle];
    states[StateIdle]->port = kNoPort;
    PostDiscoveryResult();
}

void PortEvents::PostDiscoveryResult()
{
    if (manager != nullptr) {
        manager->PostDiscoveryResult();
    }
}

bool PortEvents::AppendResults(TiXmlElement& element)
{
    for (const TiXmlElement* camera = detection->FirstChildElement(); camera != nullptr;
         camera = camera->NextSiblingElement()) {
        element.InsertEndChild(*camera);
    }
    return AppendStatus(element);
}

const std::string* PortEvents::CamerasText() const
{
    return camerasCarriable_ ? &camerasText_ : nullptr;
}

bool PortEvents::AppendStatus(TiXmlElement& element)
{
    const bool last = !InState(StateDiscoveryInprogress) && !InState(StateAddressingInprogress) &&
                      !InState(StateAddressingVerificationInprogress);
    // All adapters of one document share the one status element.
    TiXmlElement* status = element.FirstChildElement("Status");
    if (status == nullptr) {
        status = element.InsertEndChild(TiXmlElement("Status"))->ToElement();
    }
    TiXmlElement adapter("Adapter");
    adapter.SetAttribute("Address", GetAdapterAddress());
    adapter.SetAttribute("MAC", adapterMac);
    adapter.SetAttribute("Last", last ? 1 : 0);
    status->InsertEndChild(adapter);
    return last;
}

std::string PortEvents::GetAdapterAddress() const
{
    const AdapterTable& table = Adapters();
    const auto adapter = table.find(adapterMac);
    if (adapter != table.end()) {
        return IpToString(adapter->second.ipAddress);
    }
    if (!table.empty()) {
        return IpToString(table.begin()->second.ipAddress);
    }
    return "127.0.0.1";
}

bool PortEvents::IsIpInNicSubnet(const quillon::ipaddress& ip) const
{
    const AdapterTable& table = Adapters();
    const auto adapter = table.find(adapterMac);
    if (adapter == table.end()) {
        return false;
    }
    const std::string cameraIp = IpToString(ip);
    LogLine(LogProgress,
            "Port events on %s. Determining if IP in NIC subnet for camera %s on NIC %s that has a "
            "subnet mask of %s",
            adapterMac.c_str(), cameraIp.c_str(), IpToString(adapter->second.ipAddress).c_str(),
            IpToString(adapter->second.netmask).c_str());
    const bool same = AdapterInfo::ContainsIp(adapter->second, ip);
    LogLine(LogProgress, "Port events on %s. IP subnet %s for camera %s", adapterMac.c_str(),
            same ? "same" : "different", cameraIp.c_str());
    return same;
}

bool PortEvents::IsRecordInNicSubnet(const std::string& ip) const
{
    return IsIpInNicSubnet(ParseIpAddress(ip));
}

int PortEvents::GetFirstPortGroup() const
{
    return adapterPorts.empty() ? 1 : adapterPorts.begin()->first;
}

bool PortEvents::SetPortPowerState(const PoePort& port, int powered)
{
    const int state = powered != 0 ? 1 : 0;
    const auto result = portPowerStates.emplace(port, state);
    if (result.second) {
        return true;
    }
    if (result.first->second == state) {
        return false;
    }
    result.first->second = state;
    return true;
}

std::string PortToString(const PoePort& port)
{
    return std::to_string(port.first) + ":" + std::to_string(port.second);
}

}  // namespace ktCamDetect
