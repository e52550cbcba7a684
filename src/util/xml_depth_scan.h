// How deep TinyXML's recursive parser would go on a text, found without recursion.
//
// The scan follows TinyXML 2.6's own reading of the text step for step: its white space
// (isspace, so vertical tab and form feed too), the byte-order-mark sequences it skips once
// a document is UTF-8, the lead bytes that make it step over the next bytes, entities,
// unquoted attribute values, comments, CDATA, declarations and unknown tags, and the point
// at which it gives up. Any looser model of the syntax lets a quote or a lead byte hide
// nesting from the count, and the parser then recurses as deep as the text wants.
#pragma once

#include <cstddef>

namespace quillon {

// TinyXML steps over up to three bytes past a UTF-8 lead byte without looking at them, so
// every text it parses is followed by this many NULs more than its terminator.
constexpr std::size_t kTinyXmlPadding = 4;

struct XmlDepthScan {
    // No element at level `limit` or deeper holds anything but text.
    bool withinLimit = true;
    // The deepest level at which the parser starts an element (0: none). When the scan
    // stops at the limit, the level reached so far.
    int deepestElement = 0;
};

// text is NUL-terminated and followed by kTinyXmlPadding more NULs.
XmlDepthScan ScanXmlDepth(const char* text, int limit);

}  // namespace quillon
