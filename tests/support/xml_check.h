// An oracle for "the host can read this document": a real XML 1.0 parser, independent of
// TinyXML and of the plug-in's own rules. Header-only, so fuzz targets use it as it is.
#pragma once

#include <climits>
#include <cstring>
#include <string>

#include <expat.h>

namespace qtest {

// True when Expat reads text as one well-formed XML 1.0 document in UTF-8. The empty
// declaration "<?xml ?>" that every document to the host starts with is what the host
// expects, though XML 1.0 wants a version in it, so it is skipped when it stands first.
inline bool IsWellFormedXml(const std::string& text)
{
    static const char kHostDeclaration[] = "<?xml ?>";
    const std::size_t skip =
        text.compare(0, std::strlen(kHostDeclaration), kHostDeclaration) == 0
            ? std::strlen(kHostDeclaration)
            : 0;
    if (text.size() - skip > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        return false;
    }
    const bool ok = XML_Parse(parser, text.data() + skip, static_cast<int>(text.size() - skip),
                              XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace qtest
