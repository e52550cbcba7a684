// The two documents that register the module with the host when it opens the plug-in.
#include <cstdio>

#include <tinyxml.h>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"
#include "plugin/plugin_instance.h"

namespace {

// The DNS-SD library the host is told about. The host compares the version as text, in the
// blank-padded form below ("765.50. 9"), so the padding is part of the value.
constexpr const char* kDnsSdLibraryName = "dns_sd";
constexpr const char* kDnsSdLibraryFile = "libdns_sd.so";
constexpr int kDnsSdVersion[3] = {765, 50, 9};

// The rescan delay announced when there is no manager to ask.
constexpr uint32_t kDefaultRescanDelay = 300;

TiXmlElement* StartHostDocument(TiXmlDocument& document)
{
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Corvan");
    root->SetAttribute("Delta", 0);
    document.LinkEndChild(root);
    return root;
}

std::string DnsSdVersionText()
{
    char text[32];
    std::snprintf(text, sizeof text, "%3d.%2d.%2d", kDnsSdVersion[0], kDnsSdVersion[1],
                  kDnsSdVersion[2]);
    return text;
}

void BuildModuleDocument(TiXmlDocument& document, uint32_t moduleId)
{
    TiXmlElement* root = StartHostDocument(document);
    auto* modules = new TiXmlElement("Modules");
    root->LinkEndChild(modules);
    auto* module = new TiXmlElement("Module");
    module->SetAttribute("Name", kModuleName);
    module->SetAttribute("ID", static_cast<int>(moduleId));
    module->SetAttribute("Version", kModuleVersion);
    modules->LinkEndChild(module);
    auto* library = new TiXmlElement("Library");
    library->SetAttribute("Name", kDnsSdLibraryName);
    library->SetAttribute("Filename", kDnsSdLibraryFile);
    library->SetAttribute("Version", DnsSdVersionText());
    module->LinkEndChild(library);
}

void BuildDetectionDocument(TiXmlDocument& document, uint32_t moduleId, uint32_t rescanDelay)
{
    TiXmlElement* root = StartHostDocument(document);
    auto* detection = new TiXmlElement("Detection");
    detection->SetAttribute("ID", static_cast<int>(moduleId));
    detection->SetAttribute("SupportsIncremental", "1");
    root->LinkEndChild(detection);
    auto* addressing = new TiXmlElement("IPAddressing");
    addressing->SetAttribute("ID", static_cast<int>(moduleId));
    addressing->SetAttribute("RescanDelay", std::to_string(rescanDelay));
    root->LinkEndChild(addressing);
}

}  // namespace

int DetectionPluginInstance::RegisterModule()
{
    TiXmlDocument moduleDocument;
    BuildModuleDocument(moduleDocument, GetModuleId());
    const int moduleAnswer = SendXmlToHost(HostCmdConfig, moduleDocument);

    IPAddrMgr* manager = GetManager();
    TiXmlDocument detectionDocument;
    BuildDetectionDocument(detectionDocument, GetModuleId(),
                           manager != nullptr ? manager->rescanDelay : kDefaultRescanDelay);
    const int detectionAnswer = SendXmlToHost(HostCmdConfig, detectionDocument);

    // The saved settings mean something to the host only once it has taken the module.
    if (moduleAnswer != 0 || detectionAnswer != 0 || manager == nullptr) {
        return -1;
    }
    manager->LoadSavedConfig();
    return 0;
}
