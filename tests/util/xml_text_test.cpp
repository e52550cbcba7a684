/*
 * Runs DropUncarriable, IsXmlCarriable and IsPlainXmlName over tables of byte strings. The first
 * two tests give the same input to the filter and to the predicate, and expect the predicate to be
 * true exactly when the filter has nothing to drop. The last test checks names on their own.
 */
#include "util/xml_text.h"

#include <gtest/gtest.h>

#include "support/xml_byte_cases.h"

namespace {

TEST(XmlText, DropsEveryByteThatIsNotACarriableCharacter)
{
    for (const qtest::XmlByteCase& c : qtest::XmlByteCases()) {
        SCOPED_TRACE(c.title);
        // The letters on both sides show that dropping a sequence takes no neighbour with it, even
        // when the sequence breaks off just before the b.
        const std::string text = "a" + c.bytes + "b";
        EXPECT_EQ(quillon::DropUncarriable(text), "a" + c.carried + "b");
        EXPECT_EQ(quillon::IsXmlCarriable(text), c.bytes == c.carried);
    }
}

// The edges of the allowed ranges, and the ways a sequence can be cut or padded.
TEST(XmlText, KeepsExactlyTheCharacterRangesOfXml10)
{
    const struct {
        const char* title;
        // A std::string can hold a NUL: that row passes the length 1, since a bare literal would
        // stop at the NUL and only repeat the empty case.
        std::string text;
        std::string kept;
    } cases[] = {
        {"NUL", std::string("\0", 1), ""},
        {"tab, LF, CR", "\t\n\r", "\t\n\r"},
        {"0x1F", "\x1F", ""},
        {"space and DEL", " \x7F", " \x7F"},
        {"U+0080", "\xC2\x80", "\xC2\x80"},
        {"overlong C1 BF", "\xC1\xBF", ""},
        {"U+D7FF", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"U+DFFF", "\xED\xBF\xBF", ""},
        {"U+E000", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"U+FFFD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"U+FFFF", "\xEF\xBF\xBF", ""},
        {"overlong E0 80 80", "\xE0\x80\x80", ""},
        {"U+10000", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"overlong F0 80 80 80", "\xF0\x80\x80\x80", ""},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lead byte F5", "\xF5\x80\x80\x80", ""},
        {"lead byte last", "x\xC3", "x"},
        {"three-byte lead then ASCII", "\xE2\x82" "A", "A"},
        {"a continuation byte too many", "\xC3\xA9\xA9", "\xC3\xA9"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(quillon::DropUncarriable(c.text), c.kept);
        EXPECT_EQ(quillon::IsXmlCarriable(c.text), c.text == c.kept);
    }
}

TEST(XmlText, PlainNamesAreAsciiXmlNames)
{
    // Plain is narrower than XML's own rule: a:b and the name with an accented letter are legal
    // XML names, yet both must be refused.
    const struct {
        const char* name;
        bool plain;
    } cases[] = {
        {"Corvan", true},      {"_a-b.c9", true},  {"IPAddressing", true}, {"", false},
        {"9a", false},         {"-a", false},      {".a", false},          {"a:b", false},
        {"a b", false},        {"caf\xC3\xA9", false}, {"a\x7F", false},   {"a\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quillon::IsPlainXmlName(c.name), c.plain) << c.name;
    }
}

}  // namespace
