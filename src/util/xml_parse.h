// Every TinyXML parse of the plug-in goes through here, so no document can nest deep enough
// to exhaust the stack of TinyXML's recursive parser.
#pragma once

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace quillon {

// An element at this nesting level (the root is level 1) may hold text only.
constexpr int kMaxXmlDepth = 100;
extern const char* const kXmlTooDeepError;

// True when no element at level kMaxXmlDepth or deeper holds anything but text, as TinyXML
// would read the text. Reads it once, without recursion.
bool XmlDepthWithinLimit(const char* text, std::size_t length);

// Parses text into document. A document nested too deeply is not handed to TinyXML: the
// document stays empty, the answer is false and error holds kXmlTooDeepError.
bool ParseXml(TiXmlDocument& document, const std::string& text, std::string* error = nullptr);

// Loads a file the same way, with TinyXML's file reading (CR LF and CR read as LF); false
// when it cannot be read, is nested too deeply or does not parse.
bool LoadXmlFile(TiXmlDocument& document, const std::string& path, std::string* error = nullptr);

}  // namespace quillon
