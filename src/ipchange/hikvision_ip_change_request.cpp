#include "ipchange/hikvision_ip_change_request.h"

#include <climits>
#include <cstdint>
#include <vector>

#include <expat.h>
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

// The settings a change writes, in the order of SettingsElements; an empty value was not set.
struct SettingsValues {
    std::string addressingType;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    std::string dns;
};

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text of an element reads as value when, apart from the blanks that indentation puts
// around it, it is exactly the value.
bool ReadsAs(const std::string& text, const std::string& value)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsXmlBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsXmlBlank(text[end - 1])) {
        --end;
    }
    return text.compare(begin, end - begin, value) == 0;
}

bool Matches(const std::string& text, const std::string& value)
{
    return value.empty() || ReadsAs(text, value);
}

std::string TextOf(const TiXmlElement& element)
{
    std::string all;
    for (const TiXmlNode* child = element.FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        if (child->ToText() != nullptr) {
            all += child->ValueStr();
        }
    }
    return all;
}

bool TinyXmlReadsBack(const std::string& edited, const SettingsValues& values)
{
    TiXmlDocument document;
    SettingsElements found;
    if (!quillon::ParseXml(document, edited) || !FindSettings(document, found)) {
        return false;
    }
    return Matches(TextOf(*found.addressingType), values.addressingType) &&
           Matches(TextOf(*found.ipAddress), values.ipAddress) &&
           Matches(TextOf(*found.subnetMask), values.subnetMask) &&
           Matches(TextOf(*found.gateway), values.gateway) &&
           Matches(TextOf(*found.dns), values.dns);
}

// The same elements as a conforming parser finds them, each the first child element of its
// name: the camera reads its document with one, not with TinyXML.
enum class Slot : uint8_t {
    Other,
    Root,
    AddressingType,
    IpAddress,
    SubnetMask,
    DefaultGateway,
    PrimaryDns,
    GatewayAddress,
    DnsAddress,
    Count,
};

struct ExpatReading {
    XML_Parser parser = nullptr;
    bool documentType = false;
    std::vector<Slot> open;
    bool seen[static_cast<int>(Slot::Count)] = {};
    std::string text[static_cast<int>(Slot::Count)];
};

Slot ChildSlot(Slot parent, const char* name)
{
    const std::string n = name;
    switch (parent) {
    case Slot::Root:
        return n == "addressingType"   ? Slot::AddressingType
               : n == "ipAddress"      ? Slot::IpAddress
               : n == "subnetMask"     ? Slot::SubnetMask
               : n == "DefaultGateway" ? Slot::DefaultGateway
               : n == "PrimaryDNS"     ? Slot::PrimaryDns
                                       : Slot::Other;
    case Slot::DefaultGateway:
        return n == "ipAddress" ? Slot::GatewayAddress : Slot::Other;
    case Slot::PrimaryDns:
        return n == "ipAddress" ? Slot::DnsAddress : Slot::Other;
    default:
        return Slot::Other;
    }
}

void XMLCALL OnExpatStart(void* data, const XML_Char* name, const XML_Char**)
{
    auto* reading = static_cast<ExpatReading*>(data);
    Slot slot = Slot::Other;
    if (reading->open.empty()) {
        slot = std::string(name) == "IPAddress" ? Slot::Root : Slot::Other;
    } else {
        slot = ChildSlot(reading->open.back(), name);
    }
    bool& seen = reading->seen[static_cast<int>(slot)];
    if (slot != Slot::Other && seen) {
        slot = Slot::Other;
    } else {
        seen = true;
    }
    reading->open.push_back(slot);
}

void XMLCALL OnExpatEnd(void* data, const XML_Char*)
{
    static_cast<ExpatReading*>(data)->open.pop_back();
}

void XMLCALL OnExpatText(void* data, const XML_Char* text, int length)
{
    auto* reading = static_cast<ExpatReading*>(data);
    if (!reading->open.empty() && reading->open.back() != Slot::Other) {
        reading->text[static_cast<int>(reading->open.back())].append(text, length);
    }
}

// The camera's document comes back with whatever declarations it held: an entity declared in a
// document type can expand a few hundred bytes into megabytes before Expat's own guard starts,
// and settings never need one, so the reading stops before the internal subset is read.
void XMLCALL OnExpatDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* reading = static_cast<ExpatReading*>(data);
    reading->documentType = true;
    XML_StopParser(reading->parser, XML_FALSE);
}

bool ExpatReadsBack(const std::string& edited, const SettingsValues& values)
{
    if (edited.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    // No encoding named here: the declaration the camera sent decides, as it does for TinyXML.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        return false;
    }
    ExpatReading reading;
    reading.parser = parser;
    XML_SetUserData(parser, &reading);
    XML_SetStartDoctypeDeclHandler(parser, OnExpatDoctype);
    XML_SetElementHandler(parser, OnExpatStart, OnExpatEnd);
    XML_SetCharacterDataHandler(parser, OnExpatText);
    const bool parsed = XML_Parse(parser, edited.data(), static_cast<int>(edited.size()),
                                  XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    // Each element is only ever seen inside the root and, for the two addresses, inside the
    // element that holds them.
    const auto holds = [&reading](Slot slot, const std::string& value) {
        return reading.seen[static_cast<int>(slot)] &&
               Matches(reading.text[static_cast<int>(slot)], value);
    };
    return parsed && !reading.documentType && holds(Slot::AddressingType, values.addressingType) &&
           holds(Slot::IpAddress, values.ipAddress) && holds(Slot::SubnetMask, values.subnetMask) &&
           holds(Slot::GatewayAddress, values.gateway) && holds(Slot::DnsAddress, values.dns);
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

bool HikvisionIpChangeRequest::ReadsBack(const std::string& edited) const
{
    SettingsValues values;
    values.addressingType = dhcp ? "dynamic" : "static";
    if (!dhcp) {
        values.ipAddress = ipTo;
        values.subnetMask = netmask;
        values.gateway = gateway;
        values.dns = dns;
    }
    return TinyXmlReadsBack(edited, values) && ExpatReadsBack(edited, values);
}

bool HikvisionIpChangeRequest::QueueEditedSettings(const Transaction& answer)
{
    std::string edited;
    if (!EditSettings(answer.response.text, edited)) {
        LogLine(LogFailure, "%s: Invalid XML from camera", mac.c_str());
        SetStatus(IpChangeBadReply, std::string());
        return true;
    }
    // A camera's document that XML cannot carry (characters XML 1.0 has no place for, bytes
    // that are not in its encoding) prints into one that reads back as something else, or
    // not at all: the camera would be sent settings other than these.
    if (!ReadsBack(edited)) {
        LogLine(LogFailure, "%s: Edited settings do not read back as XML, not sent", mac.c_str());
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
