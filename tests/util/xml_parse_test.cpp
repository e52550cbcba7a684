/*
 * Tries the depth limit and ParseXml on small texts built in place. XmlDepthWithinLimit is asked
 * directly for cases on both sides of the limit; ParseXml then has to refuse a far deeper text
 * without leaving a tree, and last come sound, broken and missing documents.
 */
#include <gtest/gtest.h>

#include <string>

#include <tinyxml.h>

#include "util/xml_parse.h"

namespace {

// Puts inner inside the given number of open elements, so an element passed as inner stands one
// level deeper: 99 levels around a leaf reach 100, and 100 levels reach 101.
std::string Nested(int levels, const std::string& inner)
{
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "<e a=\"1\">";
    }
    text += inner;
    for (int i = 0; i < levels; ++i) {
        text += "</e>";
    }
    return text;
}

TEST(XmlDepth, OnlyTextMayStandAtLevelOneHundred)
{
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"99 levels holding an element", Nested(99, "<leaf/>"), true},
        {"100 levels holding text", Nested(100, "text"), true},
        {"100 levels holding CDATA", Nested(100, "<![CDATA[<a><b>]]>"), true},
        {"100 levels holding an element", Nested(100, "<leaf/>"), false},
        {"100 levels holding a comment", Nested(100, "<!-- c -->"), false},
        {"100 levels holding a processing instruction", Nested(100, "<?pi x?>"), false},
        {"markup inside a quoted value is not counted",
         Nested(99, "<x v=\"<a><b><c>\">t</x>"), true},
        {"quotes in a value and in text hide nothing",
         Nested(98, "<x v='a\"'><y>\"<z/></y></x>"), false},
        {"a processing instruction ends at its first >", Nested(99, "<?pi ?x><y><z/></y>"), false},
        {"declaration and comments at the top", "<?xml version=\"1.0\"?><!-- c --><r/>", true},
    };
    // For example, 98 levels with x, y and z inside make 101 and are refused, while tags within a
    // quoted value or CDATA add nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(quillon::XmlDepthWithinLimit(c.text.data(), c.text.size()), c.accepted)
            << c.name;
    }
}

TEST(XmlDepth, MillionLevelsAreRejectedBeforeTinyXmlSeesThem)
{
    std::string text;
    text.reserve(3000000);
    for (int i = 0; i < 1000000; ++i) {
        // None of the tags is closed, so the text is broken as well; the depth must be the error
        // reported.
        text += "<a>";
    }
    TiXmlDocument doc;
    std::string error;
    EXPECT_FALSE(quillon::ParseXml(doc, text, &error));
    EXPECT_EQ(error, "Elements nested too deeply (exceeds the configured maximum parse depth).");
    EXPECT_EQ(doc.FirstChild(), nullptr);
}

TEST(XmlParse, GoodAndBrokenDocuments)
{
    TiXmlDocument doc;
    std::string error;
    EXPECT_TRUE(quillon::ParseXml(doc, "<Corvan><Quillon ID=\"1507328\"/></Corvan>", &error));
    ASSERT_NE(doc.RootElement(), nullptr);
    EXPECT_STREQ(doc.RootElement()->Value(), "Corvan");
    EXPECT_FALSE(quillon::ParseXml(doc, "<Corvan><unclosed", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(quillon::ParseXml(doc, "not xml at all", &error));
    EXPECT_FALSE(quillon::LoadXmlFile(doc, "/nonexistent/file.xml", &error));
}

}  // namespace
