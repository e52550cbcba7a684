// The camera elements of the detection document: one element per camera record, named after
// the detector (or the family the detector classified the camera into), with the record's
// texts as attributes.
#pragma once

#include <string>

#include "detection/camera_record.h"

class IPCameraDetection;
class TiXmlElement;

// Appends a new element named elementName to parent, marked "Addressable" when the plug-in can
// change that camera family's network settings, with the record's attributes; returns it.
TiXmlElement* AppendCameraElement(const IPCameraDetection& detector, const std::string& elementName,
                         const CameraRecord& record, TiXmlElement& parent);

// Sets name, mac, ip, model, firmware, oem and adapter in that order; an attribute the element
// already has keeps its place and takes the new value. The record's mac is written as it
// stands, so callers normalise it first.
void WriteCameraAttributes(const IPCameraDetection& detector, const CameraRecord& record,
                           TiXmlElement& element);

// Sets the attribute to value without its unprintable bytes, and logs the detector, the
// attribute and the cleaned value when some were removed.
void SetSanitizedAttribute(const IPCameraDetection& detector, TiXmlElement& element,
                           const char* attribute, const std::string& value);
