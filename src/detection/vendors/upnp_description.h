// What a UPnP device description says about a camera: the manufacturer table that picks a
// parser by the description's manufacturer text, and the parsers that read a description
// into a record. No XML parser runs here: each wanted element is the first occurrence of its
// plain opening tag, which is all the cameras in the table are known to write.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "detection/camera_record.h"

struct UpnpDeviceRecord : CameraRecord {
    // The host text of the description's URL, set before a parser runs.
    std::string host;
    // When not empty, the host plug-in name to use instead of the table entry's.
    std::string pluginNameOverride;
};

using DescriptionParser = void (*)(const std::string& description, UpnpDeviceRecord* record);

// Manufacturer text, compared byte for byte, to its parser and host plug-in name.
using ManufacturerTable = std::map<std::string, std::pair<DescriptionParser, std::string>>;

// The table every UPnP detector fills itself with.
ManufacturerTable MakeManufacturerTable();

// The character data of the first element written exactly <tag>, up to the next "<" and at
// most cap characters; empty when there is none or it is empty.
std::string GetXmlTagValue(const std::string& text, const std::string& tag, std::size_t cap);

// The MAC text at the end of the description's UDN, as written; empty when there is none.
std::string MacFromUdn(const std::string& description);

void ParseGenericDescription(const std::string& description, UpnpDeviceRecord* record);
void ParsePelcoDescription(const std::string& description, UpnpDeviceRecord* record);
void ParseCbcDescription(const std::string& description, UpnpDeviceRecord* record);
void ParseVardenDescription(const std::string& description, UpnpDeviceRecord* record);
void ParseKolmDescription(const std::string& description, UpnpDeviceRecord* record);
