#include <ctime>
#include <string>

#include <tinyxml.h>

#include "manager/discovery_result.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"

bool IsAddressableOem(const std::string& name)
{
    static const char* const kAddressable[] = {"Spectrel3", "Spectrel", "SpectrelFlex", "Arecont",
                                               "Axis",      "Hikvision", "Dahua"};
    for (const char* oem : kAddressable) {
        if (name == oem) {
            return true;
        }
    }
    return false;
}

void IPAddrMgr::PostDiscoveryResult()
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Corvan");
    document.LinkEndChild(root);
    auto* detection = new TiXmlElement("Detection");
    root->LinkEndChild(detection);
    detection->SetAttribute("ID", static_cast<int>(kModuleId));
    detection->SetAttribute("Delta", 0);

    bool allIdle = true;
    for (auto& entry : portsByMac) {
        if (!entry.second->AppendResults(*detection)) {
            allIdle = false;
        }
    }
    // The host reads the low 32 bits of the system time as a signed number.
    detection->SetAttribute("DetectedAt", static_cast<int>(static_cast<uint32_t>(std::time(nullptr))));
    detection->SetAttribute("Last", allIdle ? "1" : "0");
    SendXmlToHost(HostCmdDetection, document);
    if (allIdle) {
        LogLine(LogProgress, "Posting final discovery result. No more discovery scans in progress");
    } else {
        LogLine(LogProgress,
                "Posting intermediate discovery result. One or more discovery scans in progress");
    }
}
