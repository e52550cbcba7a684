// Which texts an XML 1.0 document can hold. TinyXML writes whatever bytes it is given, so
// everything that reaches the host as XML is held to these rules first.
#pragma once

#include <cstddef>
#include <string>

namespace quillon {

// The length of the character that starts at text[at] when it is UTF-8 of a character that
// XML 1.0 allows (tab, LF, CR, and the ranges from #x20 up without the surrogates, #xFFFE
// and #xFFFF); 0 for anything else, an overlong or truncated sequence among them.
std::size_t CarriableLength(const std::string& text, std::size_t at);

// True when text is valid UTF-8 of allowed characters only.
bool IsXmlCarriable(const std::string& text);

// text without the bytes that are not part of an allowed character; what is kept keeps its
// order.
std::string DropUncarriable(const std::string& text);

// True when name is a name that every XML parser takes: an ASCII letter or '_' first, then
// ASCII letters, digits, '_', '-' and '.'. TinyXML takes more (any byte from 0x7F on, and
// ':'), which a strict parser may refuse.
bool IsPlainXmlName(const std::string& name);

}  // namespace quillon
