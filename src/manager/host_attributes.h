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
// The same to the value's very end. AttributeText ends at the first NUL, which a character
// reference such as "&#0;" leaves inside a value: for a camera's login that would be another
// login, not a shorter text.
std::string WholeAttributeText(const TiXmlElement& element, const char* name);
