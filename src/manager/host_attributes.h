// How the host's documents are read: integers as a signed decimal at the start of the value,
// the "IPAddressing" numbers by stream extraction of an unsigned number.
#pragma once

#include <cstdint>
#include <string>

class TiXmlElement;

bool ReadIntAttribute(const TiXmlElement& element, const char* name, int& value);
bool ReadUnsignedAttribute(const TiXmlElement& element, const char* name, uint32_t& value);
// The attribute's text, or empty when it is absent.
std::string AttributeText(const TiXmlElement& element, const char* name);
