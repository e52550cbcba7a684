#include "detection/vendors/onvif_classification.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/random.h>
#include <vector>

#include <expat.h>

#include "detection/mac_from_uuid.h"
#include "detection/vendors/arecont_detection.h"
#include "detection/vendors/family_model_lists.h"

namespace {

// ---- The reply: a SOAP 1.2 envelope of WS-Discovery (April 2005) and WS-Addressing (August
// 2004) elements, read with namespace processing so that any prefix a camera picks will do.

constexpr char kNamespaceSeparator = '\t';

enum class Element : uint8_t {
    Other,
    Envelope,
    Body,
    ProbeMatches,
    ProbeMatch,
    Scopes,
    XAddrs,
    Types,
    EndpointReference,
    Address,
};

struct ElementName {
    const char* expanded;
    Element element;
};

#define SOAP12 "http://www.w3.org/2003/05/soap-envelope\t"
#define WSD "http://schemas.xmlsoap.org/ws/2005/04/discovery\t"
#define WSA "http://schemas.xmlsoap.org/ws/2004/08/addressing\t"
const ElementName kElementNames[] = {
    {SOAP12 "Envelope", Element::Envelope},
    {SOAP12 "Body", Element::Body},
    {WSD "ProbeMatches", Element::ProbeMatches},
    {WSD "ProbeMatch", Element::ProbeMatch},
    {WSD "Scopes", Element::Scopes},
    {WSD "XAddrs", Element::XAddrs},
    {WSD "Types", Element::Types},
    {WSA "EndpointReference", Element::EndpointReference},
    {WSA "Address", Element::Address},
};
#undef SOAP12
#undef WSD
#undef WSA

// Each compared with the whole stack of open elements, from the root down.
const Element kScopesPath[] = {Element::Envelope, Element::Body, Element::ProbeMatches,
                               Element::ProbeMatch, Element::Scopes};
const Element kTypesPath[] = {Element::Envelope, Element::Body, Element::ProbeMatches,
                              Element::ProbeMatch, Element::Types};
const Element kAddressPath[] = {Element::Envelope,   Element::Body,
                                Element::ProbeMatches, Element::ProbeMatch,
                                Element::EndpointReference, Element::Address};

// Only this much of an element's text is ever looked at, so no more is kept, however much
// entity references expand to.
constexpr std::size_t kScopesBytes = 1024;
constexpr std::size_t kTypesBytes = 1024;
constexpr std::size_t kAddressBytes = 128;
constexpr std::size_t kCollectedBytes = kScopesBytes;

constexpr char kNameScope[] = "onvif://www.onvif.org/name/";
constexpr char kHardwareScope[] = "onvif://www.onvif.org/hardware/";
static_assert(sizeof kNameScope - 1 == 27, "");
static_assert(sizeof kHardwareScope - 1 == 31, "");
constexpr char kUuidMarker[] = "uuid:";

// Every ONVIF service namespace lies under this; the device and video transmitter types that
// cameras list are among them.
constexpr char kOnvifNamespaces[] = "http://www.onvif.org/";
// Also taken under an unbound or odd prefix: some cameras get the declaration wrong.
constexpr char kVideoTransmitterType[] = "NetworkVideoTransmitter";

struct Binding {
    std::string prefix;
    bool onvif;
};

struct ProbeMatchParser {
    XML_Parser parser;
    // The reply declared a document type and was stopped there.
    bool documentType = false;
    std::vector<Element> open;
    std::string collected;
    // Innermost last; expat reports a default namespace with an empty prefix.
    std::vector<Binding> bindings;
    ProbeMatchInfo info;
};

template <std::size_t N>
bool StackIs(const std::vector<Element>& open, const Element (&path)[N])
{
    if (open.size() != N) {
        return false;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (open[i] != path[i]) {
            return false;
        }
    }
    return true;
}

Element Classify(const char* expanded)
{
    for (const ElementName& name : kElementNames) {
        if (std::strcmp(name.expanded, expanded) == 0) {
            return name.element;
        }
    }
    return Element::Other;
}

// From just after the prefix at position to the next blank or the end; no percent-decoding.
std::string ScopeValue(const std::string& text, std::size_t position, std::size_t prefixLength)
{
    const std::size_t start = position + prefixLength;
    const std::size_t end = text.find(' ', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void TakeScopes(const std::string& collected, ProbeMatchInfo& info)
{
    const std::string text = collected.substr(0, kScopesBytes);
    const std::size_t nameLength = sizeof kNameScope - 1;
    // Bounded by the text: every search starts past the previous find.
    for (std::size_t found = text.find(kNameScope); found != std::string::npos;
         found = text.find(kNameScope, found + nameLength)) {
        if (!info.name.empty()) {
            info.name.push_back(' ');
        }
        info.name += ScopeValue(text, found, nameLength);
    }
    const std::size_t hardware = text.find(kHardwareScope);
    if (hardware != std::string::npos) {
        info.hardware = ScopeValue(text, hardware, sizeof kHardwareScope - 1);
    }
}

void TakeAddress(const std::string& collected, ProbeMatchInfo& info)
{
    const std::string text = collected.substr(0, kAddressBytes);
    const std::size_t uuid = text.find(kUuidMarker);
    info.key = uuid != std::string::npos ? text.substr(uuid + sizeof kUuidMarker - 1) : text;
    std::string mac = MacFromUuid(info.key);
    if (!mac.empty()) {
        info.mac = std::move(mac);
    }
}

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsOnvifType(const ProbeMatchParser& state, const std::string& type)
{
    const std::size_t colon = type.find(':');
    const std::string prefix = colon == std::string::npos ? std::string() : type.substr(0, colon);
    const std::string local = colon == std::string::npos ? type : type.substr(colon + 1);
    if (local == kVideoTransmitterType) {
        return true;
    }
    for (auto binding = state.bindings.rbegin(); binding != state.bindings.rend(); ++binding) {
        if (binding->prefix == prefix) {
            return binding->onvif;
        }
    }
    return false;
}

void TakeTypes(ProbeMatchParser& state)
{
    const std::string text = state.collected.substr(0, kTypesBytes);
    std::size_t position = 0;
    // Bounded by the text: every step consumes at least one character.
    while (position < text.size()) {
        while (position < text.size() && IsXmlBlank(text[position])) {
            ++position;
        }
        std::size_t end = position;
        while (end < text.size() && !IsXmlBlank(text[end])) {
            ++end;
        }
        if (end > position) {
            state.info.listsTypes = true;
            state.info.onvifType =
                state.info.onvifType || IsOnvifType(state, text.substr(position, end - position));
        }
        position = end;
    }
}

void XMLCALL OnStartElement(void* user, const XML_Char* name, const XML_Char** /*attributes*/)
{
    auto& state = *static_cast<ProbeMatchParser*>(user);
    state.collected.clear();
    state.open.push_back(Classify(name));
}

void XMLCALL OnCharacterData(void* user, const XML_Char* text, int length)
{
    auto& state = *static_cast<ProbeMatchParser*>(user);
    const std::size_t room = kCollectedBytes - state.collected.size();
    state.collected.append(text, std::min(static_cast<std::size_t>(length), room));
}

void XMLCALL OnEndElement(void* user, const XML_Char* /*name*/)
{
    auto& state = *static_cast<ProbeMatchParser*>(user);
    if (!state.collected.empty()) {
        if (StackIs(state.open, kScopesPath)) {
            TakeScopes(state.collected, state.info);
        } else if (StackIs(state.open, kAddressPath)) {
            TakeAddress(state.collected, state.info);
        } else if (StackIs(state.open, kTypesPath)) {
            TakeTypes(state);
        }
    }
    state.open.pop_back();
}

void XMLCALL OnStartNamespace(void* user, const XML_Char* prefix, const XML_Char* uri)
{
    auto& state = *static_cast<ProbeMatchParser*>(user);
    const bool onvif =
        uri != nullptr && std::strncmp(uri, kOnvifNamespaces, sizeof kOnvifNamespaces - 1) == 0;
    state.bindings.push_back({prefix != nullptr ? prefix : "", onvif});
}

void XMLCALL OnEndNamespace(void* user, const XML_Char* /*prefix*/)
{
    auto& state = *static_cast<ProbeMatchParser*>(user);
    // Declarations end in the reverse order of their start, so the innermost is the last.
    if (!state.bindings.empty()) {
        state.bindings.pop_back();
    }
}

// Called at the declaration's name and identifiers, before its internal subset is read: an
// entity declared there can expand a few hundred bytes into megabytes, far below Expat's own
// amplification guard, and no camera needs one.
void XMLCALL OnStartDoctype(void* user, const XML_Char* /*name*/, const XML_Char* /*system*/,
                            const XML_Char* /*public*/, int /*internalSubset*/)
{
    auto& state = *static_cast<ProbeMatchParser*>(user);
    state.documentType = true;
    XML_StopParser(state.parser, XML_FALSE);
}

// ---- The model predicates.

std::string Lower(const std::string& text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

template <std::size_t N>
bool ContainsAny(const std::string& text, const char* const (&parts)[N])
{
    for (const char* part : parts) {
        if (*part != '\0' && Contains(text, part)) {
            return true;
        }
    }
    return false;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ---- The rules: the first whose condition holds decides.

constexpr uint32_t kDahuaId = 0x490000;
constexpr uint32_t kSpectrelMultiId = 0x5a0000;
constexpr uint32_t kSpectrel3Id = 0x460000;
constexpr uint32_t kSpectrelFlexId = 0x450000;
constexpr uint32_t kSpectrelId = 0x340000;

struct Facts {
    // As received.
    const std::string& name;
    const std::string& model;
    // Lower-cased.
    std::string n;
    std::string m;
};

enum class Verdict {
    File,
    Drop,
    // Only the brand rules are left to try.
    GoToBrandRules,
};

struct Outcome {
    Verdict verdict = Verdict::File;
    // 0 leaves the record's own.
    uint32_t pluginId = 0;
    // Null for an empty pair: the camera is filed as plain ONVIF.
    const char* pluginName = nullptr;
    // Null leaves the record's own.
    const char* oem = nullptr;
    // For cameras whose endpoint UUID is not time-based but still ends in their MAC.
    bool macFromNode = false;
};

Outcome Plain()
{
    return Outcome();
}

Outcome Driver(uint32_t pluginId, const char* pluginName, const char* oem = nullptr)
{
    Outcome outcome;
    outcome.pluginId = pluginId;
    outcome.pluginName = pluginName;
    outcome.oem = oem;
    return outcome;
}

bool NamesCpPlus(const Facts& f)
{
    return Contains(f.n, "cpplus") || Contains(f.n, "cp_plus");
}

bool NamesParentBrand(const Facts& f)
{
    return Contains(f.n, "kolm") && Contains(f.n, "security") && Contains(f.n, "products");
}

// A fragment list's rule looks only at the first fragment that the model contains.
template <std::size_t N>
const ModelFragment* FirstFragmentIn(const std::string& m, const ModelFragment (&fragments)[N])
{
    for (const ModelFragment& fragment : fragments) {
        if (Contains(m, fragment.text)) {
            return &fragment;
        }
    }
    return nullptr;
}

bool Rule1(const Facts& f)
{
    return IsSharedOemModel(f.model);
}

bool Rule2(const Facts& f)
{
    return Contains(f.name, "Dahua") || Contains(f.name, "STORM") ||
           Contains(f.name, "VidicoreGmbH") || NamesCpPlus(f);
}

Outcome Dahua(const Facts& f)
{
    const char* oem = nullptr;
    if (Contains(f.name, "STORM")) {
        oem = "STORM";
    } else if (Contains(f.name, "VidicoreGmbH")) {
        oem = "Riva Flex";
    } else if (NamesCpPlus(f)) {
        oem = "CP Plus";
    }
    return Driver(kDahuaId, "Dahua", oem);
}

// The OEM sells the same model; only its name tells its cameras from the family's.
Outcome SharedOem(const Facts& f)
{
    return NamesCpPlus(f) ? Dahua(f) : Plain();
}

bool Rule3(const Facts& f)
{
    return IsMultisensorModel(f.model);
}

Outcome Multisensor(const Facts&)
{
    Outcome outcome = Driver(kSpectrelMultiId, "SpectrelMulti", "Spectrel Multisensor");
    outcome.macFromNode = true;
    return outcome;
}

bool Rule4(const Facts& f)
{
    const ModelFragment* fragment = f.m.empty() ? nullptr : FirstFragmentIn(f.m, FamilyModelFragments);
    // The digits are looked for at indexes 3 and 4 wherever the prefix stands.
    return fragment != nullptr &&
           (!fragment->marked || (f.m.size() >= 5 && IsDigit(f.m[3]) && IsDigit(f.m[4])));
}

Outcome Spectrel3(const Facts&)
{
    return Driver(kSpectrel3Id, "Spectrel3");
}

bool Rule5(const Facts& f)
{
    const ModelFragment* fragment =
        f.m.empty() ? nullptr : FirstFragmentIn(f.m, ExtraFamilyModelFragments);
    return fragment != nullptr && (!fragment->marked || f.m.back() == '4');
}

Outcome Spectrel3WithMac(const Facts& f)
{
    Outcome outcome = Spectrel3(f);
    outcome.macFromNode = true;
    return outcome;
}

bool Rule6(const Facts& f)
{
    return !f.m.empty() && ContainsAny(f.m, TavelModelWords);
}

Outcome LeftToOthers(const Facts&)
{
    Outcome outcome;
    outcome.verdict = Verdict::Drop;
    return outcome;
}

bool Rule7(const Facts& f)
{
    return Contains(f.n, "spectrel") && Contains(f.n, "flex");
}

Outcome FlexByName(const Facts& f)
{
    return NamesParentBrand(f) ? Spectrel3(f) : Driver(kSpectrelFlexId, "SpectrelFlex");
}

bool Rule8(const Facts& f)
{
    return IsFlexModel(f.model);
}

Outcome Flex(const Facts&)
{
    return Driver(kSpectrelFlexId, "SpectrelFlex");
}

bool Rule9(const Facts& f)
{
    return ContainsAny(f.n, FamilyNameWords) ||
           (Contains(f.n, "spectrel") && Contains(f.n, "pro"));
}

Outcome ProByName(const Facts& f)
{
    if (Contains(f.n, "standard")) {
        Outcome outcome;
        outcome.verdict = Verdict::GoToBrandRules;
        return outcome;
    }
    return Spectrel3(f);
}

bool Rule10(const Facts& f)
{
    return Contains(f.n, "sessentials") ||
           (Contains(f.m, "spectrel") && Contains(f.m, "essentials"));
}

// The essentials line is built by the OEM and taken by its driver.
Outcome Essentials(const Facts&)
{
    return Driver(kDahuaId, "Dahua", "Spectrel Essentials");
}

bool Rule11(const Facts& f)
{
    return Contains(f.n, "spectrel") && Contains(f.n, "standard") &&
           !Contains(f.n, "standard in");
}

Outcome StandardByName(const Facts& f)
{
    return NamesParentBrand(f) ? Spectrel3(f) : Plain();
}

bool Rule12(const Facts& f)
{
    return Contains(f.n, "bosch");
}

Outcome Bosch(const Facts&)
{
    Outcome outcome;
    outcome.oem = "BOSCH";
    return outcome;
}

bool Rule13(const Facts& f)
{
    return IsArecontModel(f.model);
}

Outcome Arecont(const Facts&)
{
    Outcome outcome;
    outcome.oem = "AVCostar-Contera";
    return outcome;
}

bool Rule14(const Facts& f)
{
    return ContainsAny(f.m, LegacyModelWords);
}

Outcome Legacy(const Facts&)
{
    return Driver(kSpectrelId, "Spectrel");
}

struct Rule {
    bool (*holds)(const Facts&);
    Outcome (*decide)(const Facts&);
};

const Rule kRules[] = {
    {Rule1, SharedOem},          //  1 the OEM's shared model
    {Rule2, Dahua},              //  2 the OEM and its brands by name
    {Rule3, Multisensor},        //  3
    {Rule4, Spectrel3},          //  4 family models
    {Rule5, Spectrel3WithMac},   //  5 more family models
    {Rule6, LeftToOthers},       //  6
    {Rule7, FlexByName},         //  7
    {Rule8, Flex},               //  8 flex models
    {Rule9, ProByName},          //  9
    {Rule10, Essentials},        // 10
    {Rule11, StandardByName},    // 11
    {Rule12, Bosch},             // 12 the brand rules
    {Rule13, Arecont},           // 13
    {Rule14, Legacy},            // 14
};
constexpr std::size_t kFirstBrandRule = 11;

std::optional<Outcome> Decide(const Facts& facts)
{
    for (std::size_t i = 0; i < CountOf(kRules); ++i) {
        if (!kRules[i].holds(facts)) {
            continue;
        }
        const Outcome outcome = kRules[i].decide(facts);
        if (outcome.verdict != Verdict::GoToBrandRules) {
            return outcome;
        }
        i = kFirstBrandRule - 1;
    }
    return std::nullopt;
}

}  // namespace

ProbeMatchReader::~ProbeMatchReader()
{
    if (parser_ != nullptr) {
        XML_ParserFree(parser_);
    }
}

std::optional<ProbeMatchInfo> ProbeMatchReader::Parse(const char* data, std::size_t length)
{
    refusedDocumentType_ = false;
    // A reset parser holds nothing of the reply before, and none of its handlers.
    if (parser_ != nullptr && !XML_ParserReset(parser_, nullptr)) {
        XML_ParserFree(parser_);
        parser_ = nullptr;
    }
    if (parser_ == nullptr) {
        parser_ = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
        if (parser_ == nullptr) {
            return std::nullopt;
        }
        // A reset forgets the salt, and expat would ask the kernel for a new one at every
        // reply. One secret salt for the parser's life keeps its tables as hard to flood.
        if (getrandom(&hashSalt_, sizeof hashSalt_, GRND_NONBLOCK) !=
            static_cast<ssize_t>(sizeof hashSalt_)) {
            hashSalt_ = 0;
        }
    }
    if (hashSalt_ != 0) {
        XML_SetHashSalt(parser_, hashSalt_);
    }
    ProbeMatchParser state;
    state.parser = parser_;
    XML_SetUserData(parser_, &state);
    XML_SetStartDoctypeDeclHandler(parser_, OnStartDoctype);
    XML_SetElementHandler(parser_, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(parser_, OnCharacterData);
    XML_SetNamespaceDeclHandler(parser_, OnStartNamespace, OnEndNamespace);
    // A datagram is at most 64 KiB, so its length fits expat's int.
    const XML_Status status = XML_Parse(parser_, data, static_cast<int>(length), 1);
    refusedDocumentType_ = state.documentType;
    if (status != XML_STATUS_OK) {
        return std::nullopt;
    }
    return state.info;
}

std::optional<ProbeMatchInfo> ParseProbeMatch(const char* data, std::size_t length)
{
    ProbeMatchReader reader;
    return reader.Parse(data, length);
}

bool IsSharedOemModel(const std::string& model)
{
    return !model.empty() && Lower(model) == SharedOemModels[0];
}

bool IsArecontModel(const std::string& model)
{
    return !model.empty() && IsArecontExcludedModel(model);
}

bool IsMultisensorModel(const std::string& model)
{
    const std::string m = Lower(model);
    if (m.size() < 7 || m.size() > 14 || m[6] != 'm') {
        return false;
    }
    for (const char* prefix : MultisensorPrefixes) {
        if (m.compare(0, 3, prefix) == 0) {
            return true;
        }
    }
    return false;
}

bool IsFlexModel(const std::string& model)
{
    if (model.empty()) {
        return false;
    }
    const std::string m = Lower(model);
    for (const char* name : FlexModelNames) {
        if (*name != '\0' && Contains(m, Lower(name).c_str())) {
            return true;
        }
    }
    for (const char* name : FlexExtraModelNames) {
        if (*name != '\0' && Contains(m, Lower(name).c_str())) {
            return true;
        }
    }
    return false;
}

std::optional<OnvifPluginChoice> ClassifyOnvifCamera(CameraRecord& record,
                                                     ProbeMatchReader& reader)
{
    const std::optional<ProbeMatchInfo> info =
        reader.Parse(record.rawText.data(), record.rawText.size());
    if (!info) {
        return std::nullopt;
    }
    // A WS-Discovery host that is no camera may answer the probe all the same: a printer
    // names its own types.
    if (info->listsTypes && !info->onvifType) {
        return std::nullopt;
    }
    record.name = info->name;
    record.mac = info->mac;
    record.model = info->hardware;
    record.key = info->key;

    const Facts facts{record.name, record.model, Lower(record.name), Lower(record.model)};
    const std::optional<Outcome> outcome = Decide(facts);
    if (!outcome) {
        return OnvifPluginChoice();
    }
    if (outcome->verdict == Verdict::Drop) {
        return std::nullopt;
    }
    if (outcome->macFromNode && record.mac.empty()) {
        record.mac = MacTextFromUuidNode(record.key);
    }
    if (outcome->pluginId != 0) {
        record.pluginId = outcome->pluginId;
    }
    if (outcome->oem != nullptr) {
        record.oem = outcome->oem;
    }
    if (outcome->pluginName == nullptr) {
        return OnvifPluginChoice();
    }
    return OnvifPluginChoice(record.key, outcome->pluginName);
}
