#include "util/xml_parse.h"

#include <fstream>
#include <iterator>

#include <tinyxml.h>

#include "util/xml_depth_scan.h"

namespace quillon {

const char* const kXmlTooDeepError =
    "Elements nested too deeply (exceeds the configured maximum parse depth).";

namespace {

// TinyXML reads a C string: it sees the text up to its first NUL, and may step a few bytes
// past a NUL that ends a UTF-8 lead byte's sequence. The padding keeps those steps inside
// the buffer and makes them read NULs.
std::string PaddedForTinyXml(const char* text, std::size_t length)
{
    std::string padded(text, length);
    padded.append(kTinyXmlPadding, '\0');
    return padded;
}

// A file reads as TinyXML's own file load reads it: up to the first NUL, with CR LF and a
// lone CR each turned into LF.
std::string FileText(const std::string& raw)
{
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size() && raw[i] != '\0'; ++i) {
        if (raw[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') {
                ++i;
            }
        } else {
            text.push_back(raw[i]);
        }
    }
    return text;
}

}  // namespace

bool XmlDepthWithinLimit(const char* text, std::size_t length)
{
    return ScanXmlDepth(PaddedForTinyXml(text, length).c_str(), kMaxXmlDepth).withinLimit;
}

bool ParseXml(TiXmlDocument& document, const std::string& text, std::string* error)
{
    document.Clear();
    const std::string padded = PaddedForTinyXml(text.data(), text.size());
    if (!ScanXmlDepth(padded.c_str(), kMaxXmlDepth).withinLimit) {
        if (error != nullptr) {
            *error = kXmlTooDeepError;
        }
        return false;
    }
    document.Parse(padded.c_str());
    if (document.Error()) {
        if (error != nullptr) {
            *error = document.ErrorDesc();
        }
        return false;
    }
    return true;
}

bool LoadXmlFile(TiXmlDocument& document, const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        document.Clear();
        if (error != nullptr) {
            *error = "Failed to open file";
        }
        return false;
    }
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        document.Clear();
        if (error != nullptr) {
            *error = "Failed to read file";
        }
        return false;
    }
    return ParseXml(document, FileText(raw), error);
}

}  // namespace quillon
