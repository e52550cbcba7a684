// Every text that passes the depth rule gives a tree no deeper than the limit, and the scan
// predicted exactly how deep TinyXML went: a scan that reads the syntax differently from
// TinyXML shows up here long before it lets a deep document through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "support/xml_tree_depth.h"
#include "util/xml_depth_scan.h"
#include "util/xml_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TiXmlDocument document;
    std::string error;
    quillon::ParseXml(document, text, &error);
    if (error == quillon::kXmlTooDeepError) {
        if (document.FirstChild() != nullptr) {
            std::abort();
        }
        return 0;
    }
    const qtest::TreeDepth tree = qtest::MeasureTree(document);
    if (tree.deepestNonText > quillon::kMaxXmlDepth) {
        std::abort();
    }
    std::string padded = text;
    padded.append(quillon::kTinyXmlPadding, '\0');
    if (quillon::ScanXmlDepth(padded.c_str(), quillon::kMaxXmlDepth).deepestElement !=
        tree.deepestElement) {
        std::abort();
    }
    return 0;
}
