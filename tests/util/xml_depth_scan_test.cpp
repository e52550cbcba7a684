// The depth rule must see the nesting exactly as TinyXML will build it: each case here is a
// way in which a looser reading of the syntax loses count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include <tinyxml.h>

#include "support/temp_dir.h"
#include "support/xml_tree_depth.h"
#include "util/xml_depth_scan.h"
#include "util/xml_parse.h"

namespace {

// times must not be negative: the cast would turn -1 into a huge count, and reserve would be asked
// for an impossible size.
std::string Repeat(const std::string& part, int times)
{
    std::string text;
    text.reserve(part.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

// The first two bypasses seen: a blank TinyXML skips but a simpler scanner does not, so the
// quote inside the value looks like the start of another value that hides the nesting.
std::string HiddenNesting(const std::string& prefix, const std::string& blank, int levels)
{
    // Read with the blank skipped, the double quotes hold an equals sign and a single quote, the
    // tag ends, and each b is a real element. Read with the blank as part of an unquoted value,
    // the single quote opens a second value that runs over the opening b tags to the quote in the
    // tail.
    return prefix + "<Corvan x=" + blank + "\"= '\">" + Repeat("<b>", levels) + "'/>" +
           Repeat("</b>", levels) + "</Corvan>";
}

quillon::XmlDepthScan Scan(const std::string& text)
{
    // The scanner gets a pointer and no length, so it finds the end by the NULs. The padding gives
    // a lead byte at the end something to step over, and the comparison below pads TinyXML's input
    // alike so that both read the same bytes.
    std::string padded = text;
    padded.append(quillon::kTinyXmlPadding, '\0');
    return quillon::ScanXmlDepth(padded.c_str(), quillon::kMaxXmlDepth);
}

TEST(XmlDepthScan, TheKnownBypassesAreRefused)
{
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"vertical tab", HiddenNesting("", "\x0b", 100000)},
        {"form feed", HiddenNesting("", "\x0c", 100000)},
        {"byte-order mark in a UTF-8 document", HiddenNesting("<?xml ?>", "\xef\xbb\xbf", 100000)},
        {"U+FFFE in a UTF-8 document", HiddenNesting("<?xml ?>", "\xef\xbf\xbe", 100000)},
        {"a blank", HiddenNesting("", " ", 100000)},
    };
    for (const auto& c : cases) {
        TiXmlDocument document;
        std::string error;
        // At 100000 levels the refusal has to come before TinyXML's recursive parser runs, which
        // could use up the stack on such a text.
        EXPECT_FALSE(quillon::ParseXml(document, c.text, &error)) << c.what;
        EXPECT_EQ(error, quillon::kXmlTooDeepError) << c.what;
        EXPECT_EQ(document.FirstChild(), nullptr) << c.what;
    }
}

// 150 levels is deeper than the limit but shallow enough for TinyXML itself, so the tree it
// builds can be compared with what the scan predicted.
TEST(XmlDepthScan, PredictsTheTreeTinyXmlBuilds)
{
    const std::string deep = Repeat("<b>", 150) + Repeat("</b>", 150);
    // Some literals below are split after a hex escape because such an escape takes in every hex
    // digit that follows: written in one piece, \xbf and the b of the tag name would be read as a
    // single, too large character.
    const struct {
        const char* what;
        // A std::string and not a character pointer, because one case has a NUL in the middle.
        // There \xf0 announces four bytes: itself, the NUL, the opening bracket and the x, so the
        // reading goes on behind the NUL.
        std::string text;
    } cases[] = {
        {"plain nesting", deep},
        {"a byte-order mark before a legacy document's value is not skipped",
         HiddenNesting("", "\xef\xbb\xbf", 150)},
        {"a byte-order mark at the start makes the document UTF-8",
         "\xef\xbb\xbf" + HiddenNesting("", "\xef\xbb\xbf", 150)},
        {"a declaration with another encoding keeps it legacy",
         HiddenNesting("<?xml encoding=\"ISO-8859-1\"?>", "\xef\xbb\xbf", 150)},
        {"an encoding spelled with a character reference",
         HiddenNesting("<?xml encoding=\"&#85;TF-8\"?>", "\xef\xbb\xbf", 150)},
        {"an unquoted encoding", HiddenNesting("<?xml encoding=utf8 ?>", "\xef\xbb\xbf", 150)},
        {"a declaration after a comment still decides",
         HiddenNesting("<!-- c --><?xml ?>", "\xef\xbb\xbf", 150)},
        {"only the first declaration decides",
         HiddenNesting("<?xml encoding='latin1'?><?xml ?>", "\xef\xbb\xbf", 150)},
        {"a lead byte swallows the closing quote in UTF-8",
         "<?xml ?><r a=\"\xc3\">" + deep + "\"/></r>"},
        {"a legacy document reads a lead byte as one byte",
         "<r a=\"\xc3\">" + deep + "\"/></r>"},
        {"a four-byte lead before a quote", "<?xml ?><r a='\xf0''>" + deep + "'/></r>"},
        {"an entity reaching over markup fails", "<r a=\"&#x" + deep + ";\">" + deep + "</r>"},
        {"a decimal entity", "<r a=\"&#65;\">" + deep + "</r>"},
        {"an unknown entity", "<r a=\"&nbsp;\">" + deep + "</r>"},
        {"an unquoted value", "<r a=v>" + deep + "</r>"},
        {"a quote in an unquoted value fails", "<r a=v\"" + deep + "\">" + deep + "</r>"},
        {"markup in a comment", "<r><!-- " + deep + " -->" + deep + "</r>"},
        {"markup in CDATA", "<r><![CDATA[" + deep + "]]>" + deep + "</r>"},
        {"an unknown tag ends at its first >", "<r><!DOCTYPE x [" + deep + "]>" + deep + "</r>"},
        {"a processing instruction", "<r><?pi " + deep + "?>" + deep + "</r>"},
        {"an end tag matched by its prefix", "<ab><a>" + deep + "</ab></a></ab>"},
        {"blanks inside an end tag", "<a>" + Repeat("<b>", 150) + Repeat("</b \n>", 150) + "</a>"},
        {"a repeated attribute fails", "<r a='1' a='2'>" + deep + "</r>"},
        {"an element name after a blank is an unknown tag", Repeat("< b>", 150)},
        {"a byte-order mark inside a UTF-8 start tag",
         "<?xml ?>" + Repeat("<\xef\xbb\xbf" "b>", 150)},
        {"a second root element", "<a/>" + deep},
        {"text before the root ends the document", "x" + deep},
        {"an empty-element tag", Repeat("<b/>", 150) + deep},
        {"text with lead bytes", "<?xml ?><r>\xe2\x82\xac" + deep + "</r>"},
        {"a lead byte before the '<' of a child", "<?xml ?><r>x\xc3" + deep + "</r>"},
        {"a declaration inside an element", "<r><?xml x='" + deep + "'?>" + deep + "</r>"},
        {"an unterminated comment", "<r><!-- " + deep},
        {"CDATA at the very end", "<r><![CDATA[x]]>"},
        {"a lead byte steps over a NUL inside the text",
         "<?xml ?><r>ab\xf0" + std::string(1, '\0') + "<x/>" + deep + "</r>"},
        {"a vertical tab before an attribute", "<r\x0b" "a='1'>" + deep + "</r>"},
    };
    for (const auto& c : cases) {
        const quillon::XmlDepthScan scan = Scan(c.text);
        TiXmlDocument document;
        // The copy is padded for the same reason as in Scan and lives until Parse returns. The
        // result is not looked at: several cases are meant to fail, and whatever tree TinyXML has
        // built by then is what counts.
        document.Parse(std::string(c.text).append(quillon::kTinyXmlPadding, '\0').c_str());
        const qtest::TreeDepth tree = qtest::MeasureTree(document);
        if (scan.withinLimit) {
            // For an accepted text the depths must agree exactly; a mere bound would let a
            // miscount below the limit pass.
            EXPECT_EQ(scan.deepestElement, tree.deepestElement) << c.what;
        } else {
            // The scan stops counting at the limit: for 150 nested elements it reports
            // kMaxXmlDepth while the tree goes deeper. The tree is measured by non-text nodes,
            // since a comment one level too deep is refused as well.
            EXPECT_GT(tree.deepestNonText, quillon::kMaxXmlDepth) << c.what;
            EXPECT_EQ(scan.deepestElement, quillon::kMaxXmlDepth) << c.what;
        }
        if (scan.withinLimit) {
            EXPECT_LE(tree.deepestNonText, quillon::kMaxXmlDepth) << c.what;
        }
    }
}

// After a declaration TinyXML reads UTF-8 and steps over the bytes that a lead byte
// announces, even past the end of the text.
TEST(XmlParse, ALeadByteAtTheEndReadsNothingBeyondTheText)
{
    // Two lead bytes for each announced length of two, three and four bytes.
    for (const char lead : {'\xc2', '\xdf', '\xe0', '\xef', '\xf0', '\xf4'}) {
        const std::string text = std::string("<?xml ?><Corvan><Servers>xxxxxxxxxxx") + lead;
        TiXmlDocument document;
        EXPECT_FALSE(quillon::ParseXml(document, text));
        const TiXmlElement* servers =
            TiXmlHandle(&document).FirstChildElement("Corvan").FirstChildElement("Servers").ToElement();
        ASSERT_NE(servers, nullptr);
        // The bytes the lead byte announces are the padding's NULs, nothing from beyond.
        const TiXmlNode* child = servers->FirstChild();
        ASSERT_NE(child, nullptr);
        ASSERT_NE(child->ToText(), nullptr);
        const std::string value = child->ValueStr();
        // Eleven x and the lead byte make twelve bytes. The search from position 12 accepts NULs
        // or nothing at all, so any other byte behind the lead byte shows up.
        EXPECT_EQ(value.substr(0, 12), std::string("xxxxxxxxxxx") + lead);
        EXPECT_EQ(value.find_first_not_of('\0', 12), std::string::npos);
    }
}

TEST(XmlParse, AFileReadsWithTinyXmlsLineEnds)
{
    qtest::TemporaryDirectory dir;
    const std::string path = dir.Path() + "/f.xml";
    // Mixes the three line ends CR LF, CR and LF; each must become one LF, also inside the
    // attribute.
    const std::string raw = "<r a=\"1\r\n2\r3\n4\"><t>x\r\ny</t></r>";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(raw.data(), 1, raw.size(), f);
    std::fclose(f);

    TiXmlDocument ours;
    ASSERT_TRUE(quillon::LoadXmlFile(ours, path));
    TiXmlDocument theirs;
    ASSERT_TRUE(theirs.LoadFile(path.c_str()));
    TiXmlPrinter a;
    TiXmlPrinter b;
    ours.Accept(&a);
    theirs.Accept(&b);
    EXPECT_EQ(a.Str(), b.Str());
    // Pins the value itself, so that two loaders wrong in the same way would not pass.
    EXPECT_STREQ(ours.RootElement()->Attribute("a"), "1\n2\n3\n4");
}

}  // namespace
