#include "manager/host_attributes.h"

#include <sstream>

#include <tinyxml.h>

bool ReadIntAttribute(const TiXmlElement& element, const char* name, int& value)
{
    return element.QueryIntAttribute(name, &value) == TIXML_SUCCESS;
}

bool ReadUnsignedAttribute(const TiXmlElement& element, const char* name, uint32_t& value)
{
    const char* text = element.Attribute(name);
    if (text == nullptr) {
        return false;
    }
    std::istringstream in(text);
    uint32_t parsed = 0;
    if (!(in >> parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

std::string AttributeText(const TiXmlElement& element, const char* name)
{
    const char* text = element.Attribute(name);
    return text != nullptr ? text : std::string();
}

std::string WholeAttributeText(const TiXmlElement& element, const char* name)
{
    const std::string* text = element.Attribute(std::string(name));
    return text != nullptr ? *text : std::string();
}
