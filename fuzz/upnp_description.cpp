// A device description, as any host that answered the SSDP search may serve one. Every
// parser reads it (the table picks one by the manufacturer, but a forged description can name
// any), must be a pure function of it, and keeps each text it fills to what the description's
// elements can hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "detection/vendors/upnp_description.h"
#include "support/fuzz_support.h"

namespace {

constexpr std::size_t kValueCap = 128;

bool Same(const UpnpDeviceRecord& a, const UpnpDeviceRecord& b)
{
    return a.name == b.name && a.mac == b.mac && a.ip == b.ip && a.model == b.model &&
           a.firmware == b.firmware && a.oem == b.oem && a.pluginId == b.pluginId &&
           a.pluginNameOverride == b.pluginNameOverride && a.key == b.key;
}

void CheckText(const std::string& field, const char* name, std::size_t bound)
{
    FUZZ_CHECK(field.size() <= bound, std::string(name) + " of " +
                                          std::to_string(field.size()) + " bytes, bound " +
                                          std::to_string(bound));
    FUZZ_CHECK(field.find('\0') == std::string::npos, std::string(name) + " holds a NUL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static const ManufacturerTable table = MakeManufacturerTable();
    // The fetch keeps the response up to each chunk's first NUL; a NUL never reaches a parser.
    std::string description(reinterpret_cast<const char*>(data), size);
    description = description.substr(0, description.find('\0'));

    const std::string manufacturer = GetXmlTagValue(description, "manufacturer", kValueCap);
    CheckText(manufacturer, "manufacturer", kValueCap);
    CheckText(MacFromUdn(description), "UDN MAC", kValueCap);
    for (const auto& entry : table) {
        UpnpDeviceRecord record;
        record.host = "192.0.2.10";
        entry.second.first(description, &record);
        UpnpDeviceRecord again;
        again.host = record.host;
        entry.second.first(description, &again);
        FUZZ_CHECK(Same(record, again), entry.first + ": a second parse differs");
        // A name may be cut at the host and followed by the serial number in parentheses.
        CheckText(record.name, "name", 2 * kValueCap + 2);
        CheckText(record.mac, "mac", kValueCap);
        CheckText(record.model, "model", kValueCap);
        CheckText(record.firmware, "firmware", kValueCap);
        FUZZ_CHECK(record.key.empty() && record.ipText.empty() && record.rawText.empty(),
                   entry.first + ": a parser wrote a field that is not its own");
        FUZZ_CHECK(record.model.empty() || record.pluginId != 0,
                   entry.first + ": a camera without a plug-in id");
        FUZZ_CHECK(record.pluginNameOverride.empty() || record.pluginNameOverride == "GanzGXi",
                   entry.first + ": unknown plug-in name " + record.pluginNameOverride);
    }
    return 0;
}
