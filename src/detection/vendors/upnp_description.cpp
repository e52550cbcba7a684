#include "detection/vendors/upnp_description.h"

#include <arpa/inet.h>
#include <cctype>

#include "detection/vendors/family_model_lists.h"

namespace {

constexpr std::size_t kValueCap = 128;

constexpr uint32_t kGenericPluginId = 0x360000;
constexpr uint32_t kPelcoPluginId = 0x320000;
constexpr uint32_t kCbcPluginId = 0x420000;
// The Hikvision plug-in takes Varden's cameras.
constexpr uint32_t kVardenPluginId = 0x350000;
// The "spectrel3" plug-in takes the Tavel line.
constexpr uint32_t kKolmPluginId = 0x460000;

constexpr char kGanzManufacturer[] = "GANZ";
constexpr char kGanzXiPluginName[] = "GanzGXi";
constexpr char kTavelOem[] = "Tavel";
constexpr char kESeriesOem[] = "Varden E-series";

// A CBC UDN ends in the camera's MAC written with separators: 17 characters.
constexpr std::size_t kCbcMacLength = 17;

// Some devices write the UDN's last group in double quotes.
constexpr char kQuote = '"';
// A UDN of this form carries no MAC.
constexpr char kPlaceholderUdn[] = "uuid:Upnp";

struct ManufacturerRow {
    const char* manufacturer;
    DescriptionParser parser;
    // The lower-case "spectrel3" is the plug-in's registered name; it is matched as written.
    const char* pluginName;
};

const ManufacturerRow kManufacturers[] = {
    {"CAP", ParseGenericDescription, "UDP"},
    {"RIVA", ParseGenericDescription, "RIVA"},
    {"Symmetry", ParseGenericDescription, "Symmetry"},
    {"GANZ", ParseGenericDescription, "GANZ"},
    {"Pelco", ParsePelcoDescription, "Pelco"},
    {"CBC Co.,Ltd.", ParseCbcDescription, "GanzPixelPro"},
    {"Varden", ParseVardenDescription, "Hikvision"},
    {"Kolm Security Products", ParseKolmDescription, "spectrel3"},
};

std::string Value(const std::string& description, const char* tag)
{
    return GetXmlTagValue(description, tag, kValueCap);
}

std::string Lower(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

quillon::ipaddress HostAddress(const UpnpDeviceRecord& record)
{
    return quillon::ipaddress::FromNetworkOrder(inet_addr(record.host.c_str()));
}

// A camera that puts its address in its friendly name is named by its serial number instead,
// which, unlike the address, stays with the camera.
std::string NameWithSerial(const std::string& name, const std::string& host,
                           const std::string& serial)
{
    if (serial.empty()) {
        return name;
    }
    const std::size_t at = name.find(host);
    if (at == std::string::npos) {
        return name;
    }
    return name.substr(0, at) + "(" + serial + ")";
}

}  // namespace

ManufacturerTable MakeManufacturerTable()
{
    ManufacturerTable table;
    for (const ManufacturerRow& row : kManufacturers) {
        table.emplace(row.manufacturer, std::make_pair(row.parser, std::string(row.pluginName)));
    }
    return table;
}

std::string GetXmlTagValue(const std::string& text, const std::string& tag, std::size_t cap)
{
    const std::string opening = "<" + tag + ">";
    const std::size_t at = text.find(opening);
    if (at == std::string::npos) {
        return std::string();
    }
    const std::size_t start = at + opening.size();
    const std::size_t end = text.find('<', start);
    if (end == std::string::npos || end == start) {
        return std::string();
    }
    const std::size_t length = end - start;
    return text.substr(start, length < cap ? length : cap);
}

std::string MacFromUdn(const std::string& description)
{
    const std::string udn = Value(description, "UDN");
    if (udn.empty() || udn.find('-') == std::string::npos || Contains(udn, kPlaceholderUdn)) {
        return std::string();
    }
    std::string mac = udn.substr(udn.rfind('-') + 1);
    if (mac.size() >= 3 && mac.front() == kQuote && mac.back() == kQuote) {
        mac = mac.substr(1, mac.size() - 2);
    }
    return mac;
}

void ParseGenericDescription(const std::string& description, UpnpDeviceRecord* record)
{
    std::string name = Value(description, "friendlyName");
    // The part after " - " is the address or the device's role, not its name.
    const std::size_t dash = name.find(" - ");
    if (dash != std::string::npos) {
        name.erase(dash);
    }
    if (Value(description, "manufacturer") == kGanzManufacturer) {
        record->pluginNameOverride = kGanzXiPluginName;
    }
    const std::string mac = MacFromUdn(description);
    const std::string serial = Value(description, "serialNumber");
    const std::string modelName = Value(description, "modelName");
    const std::string modelNumber = Value(description, "modelNumber");
    name = NameWithSerial(name, record->host, serial);
    if (modelName.empty()) {
        return;
    }
    record->pluginId = kGenericPluginId;
    record->name = name;
    record->ip = HostAddress(*record);
    if (!mac.empty()) {
        record->mac = mac;
    }
    if (!modelNumber.empty()) {
        record->firmware = modelNumber;
    }
    record->model = modelName;
}

void ParsePelcoDescription(const std::string& description, UpnpDeviceRecord* record)
{
    const std::string name = Value(description, "friendlyName");
    const std::string mac = Value(description, "MAC");
    const std::string modelName = Value(description, "modelName");
    if (modelName.empty() || mac.empty()) {
        return;
    }
    record->pluginId = kPelcoPluginId;
    record->name = name;
    record->ip = HostAddress(*record);
    record->mac = mac;
    record->model = modelName;
}

void ParseCbcDescription(const std::string& description, UpnpDeviceRecord* record)
{
    const std::string name = Value(description, "friendlyName");
    const std::string modelNumber = Value(description, "modelNumber");
    std::string udn = Value(description, "UDN");
    if (udn.size() > kCbcMacLength) {
        udn = udn.substr(udn.size() - kCbcMacLength);
    }
    if (name.empty()) {
        return;
    }
    record->pluginId = kCbcPluginId;
    record->ip = HostAddress(*record);
    record->mac = udn;
    record->model = modelNumber;
}

void ParseVardenDescription(const std::string& description, UpnpDeviceRecord* record)
{
    std::string name = Value(description, "friendlyName");
    const std::string modelName = Value(description, "modelName");
    const std::string serial = Value(description, "serialNumber");
    if (modelName.empty()) {
        return;
    }
    const std::string model = Lower(modelName);
    bool eSeries = false;
    for (const char* word : ESeriesModelWords) {
        eSeries = eSeries || Contains(model, Lower(word));
    }
    // Only the E-series speaks to the Hikvision plug-in; Varden's other lines do not.
    if (!eSeries) {
        return;
    }
    std::string mac = MacFromUdn(description);
    if (mac.empty()) {
        mac = Value(description, "macAddress");
    }
    name = NameWithSerial(name, record->host, serial);
    record->pluginId = kVardenPluginId;
    record->name = name;
    record->ip = HostAddress(*record);
    if (!mac.empty()) {
        record->mac = mac;
    }
    record->model = modelName;
    record->oem = kESeriesOem;
}

void ParseKolmDescription(const std::string& description, UpnpDeviceRecord* record)
{
    const std::string modelNumber = Value(description, "modelNumber");
    if (modelNumber.empty()) {
        return;
    }
    const std::string model = Lower(modelNumber);
    bool tavel = false;
    for (const char* word : TavelModelWords) {
        if (Contains(model, word)) {
            tavel = true;
            break;
        }
    }
    if (!tavel) {
        return;
    }
    record->pluginId = kKolmPluginId;
    record->name = Value(description, "friendlyName");
    record->ip = HostAddress(*record);
    const std::string mac = MacFromUdn(description);
    if (!mac.empty()) {
        record->mac = mac;
    }
    record->model = modelNumber;
    record->oem = kTavelOem;
}
