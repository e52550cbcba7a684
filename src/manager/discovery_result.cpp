#include <ctime>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "manager/discovery_result.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/carriable_document.h"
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

namespace {

// The whole document from the one printed without cameras: the adapters share one Status
// element, which stands after the first adapter's cameras and before the others'. Empty
// when the frame has no Status element.
std::string SplicedDocument(const std::string& frame, const std::vector<const std::string*>& cameras)
{
    static const char kStatusStart[] = "<Status>";
    static const char kStatusEnd[] = "</Status>";
    const std::size_t start = frame.find(kStatusStart);
    const std::size_t end = start == std::string::npos ? start : frame.find(kStatusEnd, start);
    if (end == std::string::npos) {
        return std::string();
    }
    const std::size_t afterStatus = end + sizeof kStatusEnd - 1;
    std::size_t size = frame.size();
    for (const std::string* text : cameras) {
        size += text->size();
    }
    std::string document;
    document.reserve(size);
    document.append(frame, 0, start);
    document += *cameras.front();
    document.append(frame, start, afterStatus - start);
    for (std::size_t i = 1; i < cameras.size(); ++i) {
        document += *cameras[i];
    }
    document.append(frame, afterStatus, std::string::npos);
    return document;
}

}  // namespace

void IPAddrMgr::PostDiscoveryResult()
{
    // Each adapter printed its cameras when it last built them; a document of hundreds of
    // cameras is put together from those texts rather than copied and printed once more.
    // Where one adapter's cannot be used as they are, the document is built whole as before.
    std::vector<const std::string*> cameras;
    for (auto& entry : portsByMac) {
        const std::string* text = entry.second->CamerasText();
        if (text == nullptr) {
            cameras.clear();
            break;
        }
        cameras.push_back(text);
    }
    const auto build = [this](TiXmlDocument& document, bool withCameras) {
        document.LinkEndChild(new TiXmlDeclaration("", "", ""));
        auto* root = new TiXmlElement("Corvan");
        document.LinkEndChild(root);
        auto* detection = new TiXmlElement("Detection");
        root->LinkEndChild(detection);
        detection->SetAttribute("ID", static_cast<int>(kModuleId));
        detection->SetAttribute("Delta", 0);

        bool allIdle = true;
        for (auto& entry : portsByMac) {
            const bool idle = withCameras ? entry.second->AppendResults(*detection)
                                          : entry.second->AppendStatus(*detection);
            if (!idle) {
                allIdle = false;
            }
        }
        // The host reads the low 32 bits of the system time as a signed number.
        detection->SetAttribute("DetectedAt",
                                static_cast<int>(static_cast<uint32_t>(std::time(nullptr))));
        detection->SetAttribute("Last", allIdle ? "1" : "0");
        return allIdle;
    };

    bool allIdle = true;
    std::string spliced;
    if (!cameras.empty()) {
        TiXmlDocument frame;
        allIdle = build(frame, false);
        if (quillon::IsCarriableDocument(frame)) {
            spliced = SplicedDocument(PrintXmlCompact(frame), cameras);
        }
    }
    if (!spliced.empty()) {
        SendXmlTextToHost(HostCmdDetection, spliced);
    } else {
        TiXmlDocument document;
        allIdle = build(document, true);
        SendXmlToHost(HostCmdDetection, document);
    }
    if (allIdle) {
        LogLine(LogProgress, "Posting final discovery result. No more discovery scans in progress");
    } else {
        LogLine(LogProgress,
                "Posting intermediate discovery result. One or more discovery scans in progress");
    }
}
