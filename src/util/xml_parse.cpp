#include "util/xml_parse.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include <tinyxml.h>

namespace quillon {

const char* const kXmlTooDeepError =
    "Elements nested too deeply (exceeds the configured maximum parse depth).";

namespace {

bool StartsWith(const char* p, const char* end, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// Position just past the first occurrence of token, or end.
const char* SkipPast(const char* p, const char* end, const char* token)
{
    const std::size_t n = std::strlen(token);
    for (; static_cast<std::size_t>(end - p) >= n; ++p) {
        if (std::memcmp(p, token, n) == 0) {
            return p + n;
        }
    }
    return end;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Scans a start tag from just after its '<'. A quote opens a value only right after '=',
// the way TinyXML reads attributes, so a quote elsewhere cannot hide markup from the count.
const char* SkipStartTag(const char* p, const char* end, bool& selfClosing)
{
    char previous = 0;
    while (p < end) {
        const char c = *p;
        if (c == '>') {
            selfClosing = previous == '/';
            return p + 1;
        }
        if (c == '=') {
            ++p;
            while (p < end && IsBlank(*p)) {
                ++p;
            }
            if (p < end && (*p == '"' || *p == '\'')) {
                const char quote[2] = {*p, 0};
                p = SkipPast(p + 1, end, quote);
                previous = quote[0];
            }
            continue;
        }
        previous = c;
        ++p;
    }
    selfClosing = false;
    return end;
}

}  // namespace

bool XmlDepthWithinLimit(const char* text, std::size_t length)
{
    const char* p = text;
    const char* const end = text + length;
    int depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (p == nullptr) {
            return true;
        }
        ++p;
        if (StartsWith(p, end, "![CDATA[")) {
            p = SkipPast(p, end, "]]>");  // text, allowed at any depth
            continue;
        }
        if (p < end && *p == '/') {
            depth = depth > 0 ? depth - 1 : 0;
            p = SkipPast(p, end, ">");
            continue;
        }
        // Every other markup is a node that is not text.
        if (depth >= kMaxXmlDepth) {
            return false;
        }
        if (StartsWith(p, end, "!--")) {
            p = SkipPast(p, end, "-->");
        } else if (p < end && (*p == '!' || *p == '?')) {
            p = SkipPast(p, end, ">");
        } else {
            bool selfClosing = false;
            p = SkipStartTag(p, end, selfClosing);
            if (!selfClosing) {
                ++depth;
            }
        }
    }
    return true;
}

bool ParseXml(TiXmlDocument& document, const std::string& text, std::string* error)
{
    document.Clear();
    if (!XmlDepthWithinLimit(text.data(), text.size())) {
        if (error != nullptr) {
            *error = kXmlTooDeepError;
        }
        return false;
    }
    document.Parse(text.c_str());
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
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        document.Clear();
        if (error != nullptr) {
            *error = "Failed to read file";
        }
        return false;
    }
    return ParseXml(document, text, error);
}

}  // namespace quillon
