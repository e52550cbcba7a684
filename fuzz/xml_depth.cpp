// The depth rule against TinyXML itself, both ways. A text the rule lets through gives a tree
// no deeper than the limit, and the scan predicted exactly how deep TinyXML went; a text the
// rule refuses gives a tree that really goes beyond the limit, so no document that loads
// today stops loading. The second way needs TinyXML to parse the text unguarded, which is
// done only where the text cannot nest deep enough to exhaust the stack. Both are checked at
// the real limit and at a small one, which a few bytes of input reach.
//
// The first byte chooses: bit 0 set keeps white space (TinyXML's other mode, which reads
// text from another place), bits 1 to 3 the small limit less one. The text follows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml.h>

#include "support/fuzz_support.h"
#include "support/xml_tree_depth.h"
#include "util/xml_depth_scan.h"
#include "util/xml_parse.h"

namespace {

// TinyXML recurses once per element it starts, and every element starts at a '<', so a text
// with this many at most nests no deeper: shallow enough for the stack, deep enough to pass
// the real limit many times over.
constexpr long kMostUnguardedLevels = 1000;

std::string Padded(const std::string& text)
{
    std::string padded = text;
    padded.append(quillon::kTinyXmlPadding, '\0');
    return padded;
}

std::string Describe(const char* what, int limit, int tree, int scan)
{
    return std::string(what) + " at limit " + std::to_string(limit) + ": tree " +
           std::to_string(tree) + ", scan " + std::to_string(scan);
}

// The scan's verdict and depth at limit against the tree TinyXML builds.
void CheckScan(const std::string& padded, int limit, const qtest::TreeDepth& tree)
{
    const quillon::XmlDepthScan scan = quillon::ScanXmlDepth(padded.c_str(), limit);
    const bool beyond = tree.deepestNonText > limit;
    FUZZ_CHECK(scan.withinLimit != beyond,
               Describe(beyond ? "let through" : "refused", limit, tree.deepestNonText,
                        scan.deepestElement));
    if (scan.withinLimit) {
        FUZZ_CHECK(scan.deepestElement == tree.deepestElement,
                   Describe("deepest element", limit, tree.deepestElement, scan.deepestElement));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    TiXmlBase::SetCondenseWhiteSpace((data[0] & 1) == 0);
    const int smallLimit = 1 + ((data[0] >> 1) & 7);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string padded = Padded(text);
    TiXmlDocument document;
    std::string error;
    // The plug-in's own parse, at the real limit: what it lets through is TinyXML's whole tree.
    quillon::ParseXml(document, text, &error);
    if (error == quillon::kXmlTooDeepError) {
        FUZZ_CHECK(document.FirstChild() == nullptr, "a refused text left a tree");
        if (std::count(text.begin(), text.end(), '<') > kMostUnguardedLevels) {
            return 0;
        }
        document.Parse(padded.c_str());
    }
    const qtest::TreeDepth tree = qtest::MeasureTree(document);
    CheckScan(padded, quillon::kMaxXmlDepth, tree);
    CheckScan(padded, smallLimit, tree);
    return 0;
}
