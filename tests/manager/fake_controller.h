// A controller that only records what the manager tells it, for the host-document handlers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "manager/ip_addr_mgr.h"

namespace qtest {

// Controllers built on the same journal write into one list, so a test can check the order of
// calls across adapters and not just within one. Calls that are only queries, and the power
// switch, leave no line.
class RecordingController : public ktCamDetect::PortController {
public:
    // The journal is kept by reference, so it has to outlive the controller.
    RecordingController(std::string mac, std::vector<std::string>& journal)
        : mac(std::move(mac)), journal(journal)
    {
    }
    // With -1 and untouched sets, this controller gives the loop no descriptor to wait on.
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void Process(fd_set*, fd_set*, fd_set*) override {}
    bool IsAddressingInProgress() const override { return false; }

    void Start() override { Note("Start"); }
    void SetEnabled(bool on) override
    {
        enabled = on;
        Note(on ? "Enabled" : "Disabled");
    }
    void SetMode(int m) override
    {
        mode = m;
        Note("Mode " + std::to_string(m));
    }
    void AddAdapterPort(const ktCamDetect::PoePort& p) override
    {
        adapterPorts.push_back(p);
        Note("AdapterPort " + Port(p));
    }
    void AddPendingPort(const ktCamDetect::PoePort& p) override { Note("Pending+ " + Port(p)); }
    void RemovePendingPort(const ktCamDetect::PoePort& p) override { Note("Pending- " + Port(p)); }
    // Any non-zero value is stored as 1, and the result tells whether the stored state changed.
    // For a new port, 5 stores 1 and returns true, a following 1 returns false, and 0 then returns
    // true. A port without an entry counts as changed even when the first value is 0.
    bool SetPortPowerState(const ktCamDetect::PoePort& p, int powered) override
    {
        const int value = powered != 0 ? 1 : 0;
        auto it = power.find(p);
        if (it != power.end() && it->second == value) {
            return false;
        }
        power[p] = value;
        return true;
    }
    void ProcessIpAddressingRequest(TiXmlElement& devices, uint32_t pluginId,
                                    ktCamDetect::IpChangeParams& params) override
    {
        int count = 0;
        // Only direct Device children count; elements of other names are skipped.
        for (auto* d = devices.FirstChildElement("Device"); d; d = d->NextSiblingElement("Device")) {
            ++count;
        }
        Note("IpRequest nic=" + params.nic + " mask=" + params.netmask + " gw=" + params.gateway +
             " dns=" + params.dns + " id=" + std::to_string(pluginId) + " devices=" +
             std::to_string(count));
    }
    void OnNicPortPropertiesChanged() override { Note("NicChanged"); }
    void OnClientRequestedAddressing() override { Note("ClientAddressing"); }
    void OnClientRequestedDiscovery() override { Note("ClientDiscovery"); }
    void OnClientStoppedDiscovery() override { Note("ClientStop"); }
    void OnCablePluggedIn(const ktCamDetect::PoePort& p) override { Note("PluggedIn " + Port(p)); }
    void OnCablePluggedOut(const ktCamDetect::PoePort& p) override { Note("PluggedOut " + Port(p)); }

    // Gives device and port as "1:4", the form used in the journal lines.
    static std::string Port(const ktCamDetect::PoePort& p)
    {
        return std::to_string(p.first) + ":" + std::to_string(p.second);
    }
    // The MAC comes first, as in "02-00-00-00-00-0A Mode 2", so that lines from different adapters
    // can be told apart.
    void Note(const std::string& what) { journal.push_back(mac + " " + what); }

    std::string mac;
    std::vector<std::string>& journal;
    bool enabled = true;
    int mode = 0;
    std::vector<ktCamDetect::PoePort> adapterPorts;
    std::map<ktCamDetect::PoePort, int> power;
};

// A manager whose controllers are RecordingControllers.
struct RecordingManager {
    // The factory captures this, so the struct has to stay where it was constructed for as long as
    // the manager may create controllers.
    RecordingManager()
    {
        manager.controllerFactory = [this](IPAddrMgr&, const std::string& mac) {
            auto c = std::make_shared<RecordingController>(mac, journal);
            // Test and manager share the same object. A second controller for the same MAC
            // replaces the first one in this map.
            controllers[mac] = c;
            return c;
        };
    }
    // Members are destroyed in reverse order, so the journal, declared first, outlives the manager
    // and the controllers that refer to it.
    std::vector<std::string> journal;
    std::map<std::string, std::shared_ptr<RecordingController>> controllers;
    IPAddrMgr manager;
};

}  // namespace qtest
