/*
 * Runs a table of small documents through IsWellFormedXml and compares each verdict with the
 * expected one, naming the failed case by its title.
 */
#include "support/xml_check.h"

#include <gtest/gtest.h>

namespace {

// The oracle itself must tell the two kinds apart, or every test built on it proves nothing.
TEST(IsWellFormedXml, TellsWellFormedDocumentsFromOthers)
{
    // The host's declaration is skipped only at offset 0. Alone, it leaves an empty text, which
    // fails for want of a root; with a space before it, the whole text reaches Expat, which
    // refuses a declaration that does not come first.
    const struct {
        const char* title;
        std::string text;
        bool wellFormed;
    } cases[] = {
        {"the host's declaration and a root", "<?xml ?><Corvan Delta=\"0\" />", true},
        {"no declaration", "<Corvan><a x='1'>t&amp;</a></Corvan>", true},
        {"a proper declaration", "<?xml version=\"1.0\"?><a/>", true},
        {"UTF-8 text", "<a n=\"\xC3\xA9\xF0\x9F\x98\x80\">\xC3\xA9</a>", true},
        {"a reference to tab", "<a n=\"&#x09;\"/>", true},
        {"a reference to 0x01", "<a n=\"&#x01;\"/>", false},
        {"a raw 0x01", "<a>\x01</a>", false},
        {"a lone 0x80", "<a>\x80</a>", false},
        {"a surrogate", "<a>\xED\xA0\x80</a>", false},
        {"two roots", "<a/><b/>", false},
        {"no root", "<?xml ?>", false},
        {"a comment with --", "<a><!-- x -- y --></a>", false},
        {"an unclosed element", "<a><b></a>", false},
        {"a name with a non-name byte", "<a\xC3\x97 />", false},
        {"the host's declaration not first", " <?xml ?><a/>", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qtest::IsWellFormedXml(c.text), c.wellFormed) << c.title;
    }
}

}  // namespace
