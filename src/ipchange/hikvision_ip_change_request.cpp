#include "ipchange/hikvision_ip_change_request.h"

#include <cstdint>

#include <tinyxml.h>

#include "plugin/host_messages.h"
#include "util/xml_parse.h"

namespace ktCamDetect {

namespace {

const char* const kPath = "/Network/interfaces/1/ipAddress";

enum HikvisionStep : int32_t {
    StepReadSettings = 0,
    StepWriteSettings = 1,
};

// The elements of the camera's document that a change writes to.
struct SettingsElements {
    TiXmlElement* addressingType = nullptr;
    TiXmlElement* ipAddress = nullptr;
    TiXmlElement* subnetMask = nullptr;
    TiXmlElement* gateway = nullptr;
    TiXmlElement* dns = nullptr;
};

TiXmlElement* ChildOf(TiXmlElement* parent, const char* name)
{
    return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

bool FindSettings(TiXmlDocument& document, SettingsElements& found)
{
    TiXmlElement* root = document.RootElement();
    if (root == nullptr || root->ValueStr() != "IPAddress") {
        return false;
    }
    found.addressingType = ChildOf(root, "addressingType");
    found.ipAddress = ChildOf(root, "ipAddress");
    found.subnetMask = ChildOf(root, "subnetMask");
    found.gateway = ChildOf(ChildOf(root, "DefaultGateway"), "ipAddress");
    found.dns = ChildOf(ChildOf(root, "PrimaryDNS"), "ipAddress");
    return found.addressingType != nullptr && found.ipAddress != nullptr &&
           found.subnetMask != nullptr && found.gateway != nullptr && found.dns != nullptr;
}

// The element's text becomes value. A camera reads all text of the element as one, so its
// first text child takes the value and any further text child goes; comments and elements
// stay. An element without text gets one at its end.
void SetText(TiXmlElement& element, const std::string& value)
{
    TiXmlNode* kept = nullptr;
    TiXmlNode* child = element.FirstChild();
    while (child != nullptr) {
        TiXmlNode* next = child->NextSibling();
        if (child->ToText() != nullptr) {
            if (kept == nullptr) {
                kept = child;
                child->SetValue(value);
                // Plain text is printed on the element's own line, with nothing around it.
                child->ToText()->SetCDATA(false);
            } else {
                element.RemoveChild(child);
            }
        }
        child = next;
    }
    if (kept == nullptr) {
        element.LinkEndChild(new TiXmlText(value));
    }
}

void SetIfNamed(TiXmlElement& element, const std::string& value)
{
    if (!value.empty()) {
        SetText(element, value);
    }
}

}  // namespace

void HikvisionIpChangeRequest::Start()
{
    Queue(HttpGet, StepReadSettings, {});
}

std::string HikvisionIpChangeRequest::GetPath()
{
    return kPath;
}

bool HikvisionIpChangeRequest::EditSettings(const std::string& text, std::string& edited) const
{
    TiXmlDocument document;
    quillon::ParseXml(document, text);
    SettingsElements settings;
    if (!FindSettings(document, settings)) {
        return false;
    }
    SetText(*settings.addressingType, dhcp ? "dynamic" : "static");
    if (!dhcp) {
        SetIfNamed(*settings.ipAddress, ipTo);
        SetIfNamed(*settings.subnetMask, netmask);
        SetIfNamed(*settings.gateway, gateway);
        SetIfNamed(*settings.dns, dns);
    }
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    edited = printer.Str();
    return true;
}

bool HikvisionIpChangeRequest::QueueEditedSettings(const Transaction& answer)
{
    std::string edited;
    if (!EditSettings(answer.response.text, edited)) {
        LogLine(LogFailure, "%s: Invalid XML from camera", mac.c_str());
        SetStatus(IpChangeBadReply, std::string());
        return true;
    }
    Queue(HttpPut, StepWriteSettings, {}, edited, ContentXml);
    return false;
}

bool HikvisionIpChangeRequest::OnTransactionDone(Transaction& transaction)
{
    switch (transaction.step) {
    case StepReadSettings:
        return QueueEditedSettings(transaction);
    case StepWriteSettings:
        return true;
    default:
        return false;
    }
}

}  // namespace ktCamDetect
