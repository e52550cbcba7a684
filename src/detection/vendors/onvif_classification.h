// What an ONVIF camera's answer to the WS-Discovery probe says about it, and which of the
// host's camera drivers should take it: plain ONVIF, or the driver of a brand whose cameras
// also answer ONVIF. Free functions without state; the lists they read never change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "detection/camera_record.h"

struct ProbeMatchInfo {
    // The endpoint address after "uuid:".
    std::string key;
    // Every ONVIF name scope's value, joined by single blanks.
    std::string name;
    // The first ONVIF hardware scope's value.
    std::string hardware;
    // From the key, when it is a time-based UUID.
    std::string mac;
    // A ProbeMatch named its types, and whether one of them is an ONVIF type.
    bool listsTypes = false;
    bool onvifType = false;
};

struct XML_ParserStruct;

// Reads replies with one Expat parser, made at the first and reset for each next one: making a
// parser costs as much as reading a small reply. The parser is its owner's and goes with it.
class ProbeMatchReader {
public:
    ProbeMatchReader() = default;
    ~ProbeMatchReader();
    ProbeMatchReader(const ProbeMatchReader&) = delete;
    ProbeMatchReader& operator=(const ProbeMatchReader&) = delete;

    // Nothing when the reply is not a well-formed XML document or declares a document type.
    std::optional<ProbeMatchInfo> Parse(const char* data, std::size_t length);
    // The last reply read was refused for its document type declaration, before anything
    // in it was expanded.
    bool RefusedDocumentType() const { return refusedDocumentType_; }

private:
    XML_ParserStruct* parser_ = nullptr;
    // The parser's hash salt, drawn with the parser; 0 lets expat draw one for each reply.
    unsigned long hashSalt_ = 0;
    bool refusedDocumentType_ = false;
};

// With a reader of its own.
std::optional<ProbeMatchInfo> ParseProbeMatch(const char* data, std::size_t length);

// Each compares its own lower-cased copy of the model; false for an empty model.
bool IsSharedOemModel(const std::string& model);
bool IsArecontModel(const std::string& model);
bool IsMultisensorModel(const std::string& model);
bool IsFlexModel(const std::string& model);

// (key, plug-in name); either may be empty.
using OnvifPluginChoice = std::pair<std::string, std::string>;

// Fills name, mac, model and key of a queued reply from its rawText and may set oem and
// pluginId. Nothing when the reply is to be dropped: not well-formed, declaring a document type,
// from a device that is not an ONVIF camera, or from a camera left to another detector.
std::optional<OnvifPluginChoice> ClassifyOnvifCamera(CameraRecord& record,
                                                     ProbeMatchReader& reader);
