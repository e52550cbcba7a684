// The re-addressing of the adapter's cameras: filing the requests, network table set-up, the
// wait after it, the verification scan and the abort when the port is interrupted.
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "detection/detection_helpers.h"
#include "manager/adapter_table.h"
#include "manager/host_attributes.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "portevents/commands.h"
#include "portevents/port_events.h"

namespace ktCamDetect {

namespace {

constexpr uint32_t kNoPluginId = 0xffffffffu;

using RequestList = std::vector<std::shared_ptr<IpChangeRequest>>;

// A copy of every request in map order, then list order: what a request does while it is
// driven may change the map.
RequestList AllRequests(const std::map<std::string, RequestList>& requests)
{
    RequestList all;
    for (const auto& entry : requests) {
        all.insert(all.end(), entry.second.begin(), entry.second.end());
    }
    return all;
}

// The value to its very end: a character reference such as "&#0;" leaves a NUL inside it,
// and a login read only up to there would be another login.
void CopyAttribute(const TiXmlElement& element, const char* name, std::string& field)
{
    if (const std::string* text = element.Attribute(std::string(name))) {
        field = *text;
    }
}

bool IsValidHostRequest(uint32_t pluginId, const IpChangeParams& params)
{
    return pluginId != kNoPluginId && !params.ipFrom.empty() &&
           (!params.ipTo.empty() || params.dhcp) && !params.mac.empty() && !params.nic.empty();
}

}  // namespace

void PortEvents::ProcessIpAddressingRequest(TiXmlElement& devices, uint32_t pluginId,
                                            IpChangeParams& params)
{
    // A request the host files, files again or deletes while the port is addressing changes
    // nothing the pass would see as progress (a re-filed one waits at 2 with no exchange, a
    // deleted one is simply gone), so the pass must look at the requests again or the
    // addressing command never completes.
    if (InState(StateAddressingInprogress)) {
        requestsChangedByHost = true;
    }
    for (const TiXmlElement* device = devices.FirstChildElement("Device"); device != nullptr;
         device = device->NextSiblingElement("Device")) {
        CopyAttribute(*device, "MAC", params.mac);
        int remove = 0;
        if (ReadIntAttribute(*device, "Delete", remove) && remove == 1) {
            DeleteIpChangeRequest(params.mac);
            continue;
        }
        const char* ipFrom = device->Attribute("IpFrom");
        if (ipFrom == nullptr) {
            return;
        }
        params.ipFrom = ipFrom;
        CopyAttribute(*device, "username", params.username);
        CopyAttribute(*device, "password", params.password);
        if (const char* dhcp = device->Attribute("DHCP")) {
            params.dhcp = std::string(dhcp) == "1";
        }
        CopyAttribute(*device, "IpTo", params.ipTo);
        if (IsValidHostRequest(pluginId, params)) {
            ProcessNewIpChangeRequest(pluginId, std::string(), params);
        } else {
            IpChangeRequest::ReportStatus(pluginId, params.mac, IpChangeInvalid, std::string());
        }
    }
}

void PortEvents::DeleteIpChangeRequest(const std::string& mac)
{
    LogLine(LogProgress, "%s: Attempting to delete item from config", mac.c_str());
    for (auto entry = ipChangeRequests.begin(); entry != ipChangeRequests.end(); ++entry) {
        RequestList& list = entry->second;
        for (auto request = list.begin(); request != list.end(); ++request) {
            if ((*request)->mac != mac) {
                continue;
            }
            LogLine(LogProgress, "%s: Item deleted from config", mac.c_str());
            // Whatever the request still has running or set in the kernel goes with it.
            (*request)->StopHttpWork();
            (*request)->RemoveNetworkTables();
            list.erase(request);
            if (list.empty()) {
                ipChangeRequests.erase(entry);
            }
            return;
        }
    }
}

bool PortEvents::ProcessNewIpChangeRequest(uint32_t pluginId, const std::string& oem,
                                           const IpChangeParams& params)
{
    // An address that is no dotted quad would reach an ARP entry or a route, and a line
    // break in a credential would end an HTTP header early.
    if (!HasValidHostValues(params)) {
        IpChangeRequest::ReportStatus(pluginId, params.mac, IpChangeInvalid, std::string());
        return false;
    }
    LogLine(LogProgress,
            "Processing new ip change request with pluginId=%u dhcp=%s ipFrom=%s ipTo=%s mac=%s "
            "nic=%s gateway=%s dns=%s netmask=%s",
            pluginId, params.dhcp ? "true" : "false", params.ipFrom.c_str(), params.ipTo.c_str(),
            params.mac.c_str(), params.nic.c_str(), params.gateway.c_str(), params.dns.c_str(),
            params.netmask.c_str());
    std::shared_ptr<IpChangeRequest> filed;
    for (auto entry = ipChangeRequests.begin(); entry != ipChangeRequests.end();) {
        RequestList& list = entry->second;
        for (auto request = list.begin(); request != list.end(); ++request) {
            if ((*request)->mac != params.mac) {
                continue;
            }
            if ((*request)->pluginId != pluginId) {
                LogLine(LogProgress, "%s: Request matches a pre-existing item but pluginid is different",
                        (*request)->mac.c_str());
                (*request)->StopHttpWork();
                (*request)->RemoveNetworkTables();
            } else {
                LogLine(LogProgress,
                        "%s: Request matches a pre-existing item. Updating it to match the new "
                        "parameters",
                        (*request)->mac.c_str());
                (*request)->Init(params);
                filed = *request;
            }
            list.erase(request);
            break;
        }
        entry = list.empty() ? ipChangeRequests.erase(entry) : std::next(entry);
    }
    if (!filed) {
        filed = CreateIpChangeRequest(pluginId, params, manager, this);
        if (!filed) {
            LogLine(LogFailure, "%s: IP change requested for a unsupported camera",
                    params.mac.c_str());
            IpChangeRequest::ReportStatus(pluginId, params.mac, IpChangeUnsupported,
                                          std::string());
            return false;
        }
    }
    filed->oem = oem;
    auto entry = ipChangeRequests.find(filed->ipFrom);
    if (entry != ipChangeRequests.end()) {
        LogLine(LogProgress, "Change request has an ipFrom(%s) that is already in the map. Adding to map",
                filed->ipFrom.c_str());
        entry->second.push_back(filed);
    } else {
        LogLine(LogProgress, "Change request has an ipFrom(%s) that is not in map. Creating new map",
                filed->ipFrom.c_str());
        ipChangeRequests[filed->ipFrom] = RequestList{filed};
    }
    return true;
}

void PortEvents::FillAddressingTarget(const AdapterInfo& adapter, IpChangeParams& params) const
{
    params.dhcp = adapter.servesDhcp != 0;
    params.nic = IpToString(adapter.ipAddress);
    if (!params.dhcp) {
        params.netmask = IpToString(adapter.netmask);
        params.gateway = IpToString(adapter.gateway);
        params.dns = IpToString(adapter.dns1);
    }
    params.ipTo = IpToString(manager->deviceConfig.FindFreeIpAddress(adapter));
}

void PortEvents::ProcessIpChangeRequests()
{
    LogLine(LogProgress, "Begining the processing of current ip change requests...");
    bool anyAccepted = false;
    bool nothingRunning = true;
    // Copies: starting a request reports to the host, and nothing it does may upset the walk.
    const std::map<std::string, RequestList> requests = ipChangeRequests;
    for (const auto& entry : requests) {
        for (const auto& request : entry.second) {
            LogLine(LogProgress, "%s: Browsing item", request->mac.c_str());
            if (request->status == IpChangeReady) {
                LogLine(LogProgress, "%s: item is ready to attempt ip address change",
                        request->mac.c_str());
                if (!StartIpChangeRequest(*request)) {
                    continue;
                }
                nothingRunning = false;
                break;
            }
            LogLine(LogProgress, "%s: item not ready to attempt ip address change as its status is %d",
                    request->mac.c_str(), request->status);
            if (request->status == IpChangeRunning) {
                // Cameras that share a factory address answer to one ARP entry at a time.
                nothingRunning = false;
                break;
            }
            if (request->status == IpChangeAccepted) {
                // The detectors report MACs in the normalised form, whatever form the host
                // used.
                std::string mac = request->mac;
                NormalizeMacText(mac);
                if (toVerify.emplace(mac, request).second) {
                    anyAccepted = true;
                }
            }
        }
    }
    if (nothingRunning && !waiting && InState(StateAddressingInprogress)) {
        // A camera accepted in an earlier run, still waiting while one that shared its address
        // ran, needs the wait and the verification too.
        OnAddressChangeDone(anyAccepted || HasRequestToVerify());
    }
}

bool PortEvents::StartIpChangeRequest(IpChangeRequest& request)
{
    if (!request.SetUpNetworkTables()) {
        LogLine(LogFailure, "%s: ARP or Route table setup failed", request.mac.c_str());
        request.SetStatus(IpChangeTablesFailed, std::string());
        return false;
    }
    LogLine(LogProgress, "%s: ARP table setup successful", request.mac.c_str());
    request.SetStatus(IpChangeRunning, std::string());
    request.Start();
    if (request.status == IpChangeRunning) {
        return true;
    }
    // The request ended before its first exchange; the pass would not see the change.
    OnRequestSettled(request);
    return false;
}

bool PortEvents::HasRequestToVerify() const
{
    for (const auto& entry : toVerify) {
        const std::shared_ptr<IpChangeRequest> request = entry.second.lock();
        if (request && request->status == IpChangeAccepted) {
            return true;
        }
    }
    return false;
}

void PortEvents::OnAddressChangeDone(bool anyAccepted)
{
    if (anyAccepted) {
        LogLine(LogProgress,
                "Port events %s. Address change done for cameras. Queuing up wait period command",
                adapterMac.c_str());
        commands.InsertNext(std::make_shared<StartPostAddressingWaitPeriod>(
            manager, this, commands.FrontTrigger()));
        commands.CompleteCurrent();
        return;
    }
    if (!commands.CompleteCurrent()) {
        LogLine(LogProgress,
                "No addressing items require verification. Port events %s. Switching to Idle "
                "state.",
                adapterMac.c_str());
        SwitchToIdle();
    }
}

void PortEvents::OnPostAddressingWaitDone()
{
    LogLine(LogProgress,
            "Port events %s. Post addressing wait period done. Queuing up address verification "
            "command",
            adapterMac.c_str());
    commands.InsertNext(
        std::make_shared<AddressingVerification>(manager, this, commands.FrontTrigger()));
    commands.CompleteCurrent();
}

void PortEvents::FinishVerification()
{
    LogLine(LogProgress, "Port events %s. Checking for any cameras that failed addressing",
            adapterMac.c_str());
    // Only an accepted request still waits for its camera; one that ended otherwise since
    // (aborted, deleted) holds nothing back.
    for (auto entry = toVerify.begin(); entry != toVerify.end();) {
        const std::shared_ptr<IpChangeRequest> request = entry->second.lock();
        entry = request && request->status == IpChangeAccepted ? std::next(entry)
                                                                : toVerify.erase(entry);
    }
    if (!toVerify.empty()) {
        if (retry->Check() == ktServerShared::RetryExpired) {
            for (const auto& entry : toVerify) {
                if (const std::shared_ptr<IpChangeRequest> request = entry.second.lock()) {
                    request->SetStatus(IpChangeNotFound, std::string());
                    LogLine(LogFailure,
                            "Port events %s. Could not find camera %s on the scan to verify IP "
                            "change",
                            adapterMac.c_str(), request->mac.c_str());
                }
            }
            toVerify.clear();
        } else {
            retry->MarkAttempt();
            commands.InsertNext(std::make_shared<StartPostAddressingWaitPeriod>(
                manager, this, commands.FrontTrigger()));
        }
    }
    AddVerifiedCameras();
}

void PortEvents::AddVerifiedCameras()
{
    LogLine(LogProgress, "Port events %s. Looking to add newly addressed cameras",
            adapterMac.c_str());
    const bool autoAdd = manager != nullptr && manager->autoAdd != 0;
    bool added = false;
    for (const auto& request : AllRequests(ipChangeRequests)) {
        LogLine(LogProgress, "Port events %s. Found addressing request for camera MAC %s with status %d",
                adapterMac.c_str(), request->mac.c_str(), request->status);
        if (request->status != IpChangeVerified || !(IsPoeManaged() || autoAdd)) {
            continue;
        }
        request->AddCameraToSystem();
        RemoveIpChangeRequest(*request);
        added = true;
    }
    if (added) {
        manager->SaveConfig();
    }
}

void PortEvents::RemoveIpChangeRequest(const IpChangeRequest& request)
{
    const auto entry = ipChangeRequests.find(request.ipFrom);
    if (entry == ipChangeRequests.end()) {
        return;
    }
    RequestList& list = entry->second;
    for (auto item = list.begin(); item != list.end(); ++item) {
        if (item->get() == &request) {
            list.erase(item);
            break;
        }
    }
    if (list.empty()) {
        ipChangeRequests.erase(entry);
    }
}

void PortEvents::AbortAddressing()
{
    commands.RemoveWaiting(typeid(AddressCameras));
    waiting = false;
    waitStart = 0;
    for (const auto& request : AllRequests(ipChangeRequests)) {
        if (request->status <= 0) {
            continue;
        }
        LogLine(LogUnexpected,
                "Port Events %s. Aborting addressing operations for camera %s,%s. Deleting "
                "network table entries",
                adapterMac.c_str(), request->ipFrom.c_str(), request->mac.c_str());
        // The request closes its connection and forgets its queued steps before it takes -13,
        // so nothing the camera still sends can change that status.
        request->Abort();
    }
}

void PortEvents::WriteIpChangeRequests(TiXmlElement& parent)
{
    for (const auto& request : AllRequests(ipChangeRequests)) {
        request->AppendToXml(parent);
    }
}

bool PortEvents::HasActiveIpChangeRequest() const
{
    for (const auto& entry : ipChangeRequests) {
        for (const auto& request : entry.second) {
            if (request->status == IpChangeReady || request->status == IpChangeRunning) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace ktCamDetect
