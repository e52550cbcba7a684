#include "plugin/carriable_document.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "plugin/host_messages.h"
#include "support/xml_byte_cases.h"
#include "support/xml_check.h"
#include "util/xml_parse.h"

namespace {

struct Line {
    int level;
    std::string text;
};

std::vector<std::string> g_documents;
std::vector<Line> g_lines;

int Recorder(HostMessage* message, int)
{
    if (message->command == HostCmdLog && message->type == HostTypeLogLevelQuery) {
        return 0;
    }
    const std::string payload(static_cast<const char*>(message->payload), message->payloadLength);
    if (message->command == HostCmdLog) {
        g_lines.push_back({static_cast<int>(message->level), payload});
    } else {
        g_documents.push_back(payload);
    }
    return 0;
}

class CarriableDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = StoredHostCallback();
        StoreHostCallback(&Recorder);
        g_documents.clear();
        g_lines.clear();
    }
    void TearDown() override { StoreHostCallback(previous_); }

    // What the host receives for the document, which must be one well-formed document.
    static std::string Sent(const TiXmlDocument& document)
    {
        g_documents.clear();
        SendXmlToHost(HostCmdConfig, document);
        EXPECT_EQ(g_documents.size(), 1u);
        if (g_documents.empty()) {
            return "";
        }
        EXPECT_TRUE(qtest::IsWellFormedXml(g_documents[0])) << g_documents[0];
        return g_documents[0];
    }
    // What the host receives for the document TinyXML reads from text, the log emptied first.
    static std::string SentParsed(const std::string& text)
    {
        g_lines.clear();
        TiXmlDocument document;
        EXPECT_TRUE(quillon::ParseXml(document, text)) << text;
        const std::string before = PrintXmlCompact(document);
        const std::string sent = Sent(document);
        // The caller's document stays as it was.
        EXPECT_EQ(PrintXmlCompact(document), before);
        return sent;
    }
    static std::string Dump()
    {
        std::string text;
        for (const Line& line : g_lines) {
            text += std::to_string(line.level) + ": " + line.text + "\n";
        }
        return text;
    }
    static std::vector<Line> Lines() { return g_lines; }

    HostCallback previous_ = nullptr;
};

// <?xml ?><Corvan><Device .../></Corvan>, with the device element for the test to fill.
TiXmlElement& HostDocument(TiXmlDocument& document)
{
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Corvan");
    document.LinkEndChild(root);
    auto* device = new TiXmlElement("Device");
    root->LinkEndChild(device);
    return *device;
}

TEST_F(CarriableDocumentTest, TextsLoseWhatXmlCannotCarryAndSayWhat)
{
    for (const qtest::XmlByteCase& c : qtest::XmlByteCases()) {
        SCOPED_TRACE(c.title);
        g_lines.clear();
        TiXmlDocument document;
        TiXmlElement& device = HostDocument(document);
        device.SetAttribute("MAC", "00-00-5E-00-53-01");
        device.SetAttribute("OEM", "a" + c.bytes + "b");
        device.LinkEndChild(new TiXmlText("a" + c.bytes + "b"));
        EXPECT_EQ(quillon::IsCarriableDocument(document), c.bytes == c.carried);

        const std::string carried = "a" + c.carried + "b";
        EXPECT_EQ(Sent(document), "<?xml ?><Corvan><Device MAC=\"00-00-5E-00-53-01\" OEM=\"" +
                                      carried + "\">" + carried + "</Device></Corvan>");
        if (c.bytes == c.carried) {
            EXPECT_TRUE(g_lines.empty()) << Dump();
            continue;
        }
        ASSERT_EQ(g_lines.size(), 2u) << Dump();
        EXPECT_EQ(g_lines[0].level, LogProgress);
        EXPECT_EQ(g_lines[0].text,
                  "Device: invalid character in xml attribute OEM removed. \"" + carried + "\".");
        EXPECT_EQ(g_lines[1].level, LogProgress);
        EXPECT_EQ(g_lines[1].text, "Device: invalid character in xml text removed. \"" + carried +
                                       "\".");
        // The caller's document stays as it was.
        EXPECT_EQ(device.Attribute("OEM"), "a" + c.bytes + "b");
    }
}

TEST_F(CarriableDocumentTest, ACredentialXmlCannotCarryKeepsItsElementFromTheHost)
{
    for (const char* credential : {"password", "username"}) {
        for (const qtest::XmlByteCase& c : qtest::XmlByteCases()) {
            SCOPED_TRACE(std::string(credential) + " with " + c.title);
            g_lines.clear();
            TiXmlDocument document;
            TiXmlElement& device = HostDocument(document);
            device.SetAttribute("MAC", "00-00-5E-00-53-01");
            device.SetAttribute(credential, "a" + c.bytes + "b");
            document.RootElement()->LinkEndChild(new TiXmlElement("Next"));

            const std::string sent = Sent(document);
            if (c.bytes == c.carried) {
                EXPECT_EQ(sent, "<?xml ?><Corvan><Device MAC=\"00-00-5E-00-53-01\" " +
                                    std::string(credential) + "=\"a" + c.bytes +
                                    "b\" /><Next /></Corvan>");
                EXPECT_TRUE(g_lines.empty()) << Dump();
                continue;
            }
            EXPECT_EQ(sent, "<?xml ?><Corvan><Next /></Corvan>");
            ASSERT_EQ(g_lines.size(), 1u) << Dump();
            EXPECT_EQ(g_lines[0].level, LogUnexpected);
            EXPECT_EQ(g_lines[0].text, "Camera 00-00-5E-00-53-01: its " + std::string(credential) +
                                           " cannot be carried in XML 1.0, element Device is not "
                                           "sent");
        }
    }
}

// Element and attribute names, comments, CDATA and the nodes a loaded file may hold.
TEST_F(CarriableDocumentTest, WhatCannotBeWrittenIsLeftOut)
{
    const struct {
        const char* title;
        void (*build)(TiXmlDocument&);
        const char* sent;
        int level;
        const char* line;
    } cases[] = {
        {"an element whose name is not plain",
         [](TiXmlDocument& d) {
             d.RootElement()->LinkEndChild(new TiXmlElement("Cam\xC3\x97" "era"));
         },
         "<?xml ?><Corvan><Device /></Corvan>", LogUnexpected,
         "Host document: element Cam\xC3\x97" "era cannot be written as XML 1.0 and is left out"},
        {"an attribute whose name is not plain",
         [](TiXmlDocument& d) {
             d.RootElement()->FirstChildElement()->SetAttribute("a:b\x80", "1");
         },
         "<?xml ?><Corvan><Device /></Corvan>", LogUnexpected,
         "Host document: attribute a:b of element Device cannot be written as XML 1.0 and is "
         "left out"},
        {"a comment with --",
         [](TiXmlDocument& d) { d.RootElement()->LinkEndChild(new TiXmlComment("a -- b")); },
         "<?xml ?><Corvan><Device /></Corvan>", LogProgress,
         "Host document: a comment cannot be written as XML 1.0 and is left out"},
        {"a comment ending in -",
         [](TiXmlDocument& d) { d.LinkEndChild(new TiXmlComment("a -")); },
         "<?xml ?><Corvan><Device /></Corvan>", LogProgress,
         "Host document: a comment cannot be written as XML 1.0 and is left out"},
        {"CDATA that would hold ]]> once a byte is gone",
         [](TiXmlDocument& d) {
             auto* text = new TiXmlText("x]]\x01>y");
             text->SetCDATA(true);
             d.RootElement()->FirstChildElement()->LinkEndChild(text);
         },
         "<?xml ?><Corvan><Device>x]]&gt;y</Device></Corvan>", LogProgress,
         "Device: invalid character in xml text removed. \"x]]>y\"."},
        {"a declaration inside an element",
         [](TiXmlDocument& d) {
             d.RootElement()->LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
         },
         "<?xml ?><Corvan><Device /></Corvan>", LogProgress,
         "Host document: a declaration inside an element cannot be written as XML 1.0 and is "
         "left out"},
        {"a second declaration",
         [](TiXmlDocument& d) { d.LinkEndChild(new TiXmlDeclaration("", "", "")); },
         "<?xml ?><Corvan><Device /></Corvan>", LogProgress,
         "Host document: a declaration after the start cannot be written as XML 1.0 and is "
         "left out"},
        {"a second root",
         [](TiXmlDocument& d) { d.LinkEndChild(new TiXmlElement("Other")); },
         "<?xml ?><Corvan><Device /></Corvan>", LogProgress,
         "Host document: a second root element cannot be written as XML 1.0 and is left out"},
        {"text outside the root",
         [](TiXmlDocument& d) { d.LinkEndChild(new TiXmlText("loose")); },
         "<?xml ?><Corvan><Device /></Corvan>", LogProgress,
         "Host document: text outside the root element cannot be written as XML 1.0 and is "
         "left out"},
        {"an unknown node",
         [](TiXmlDocument& d) {
             TiXmlDocument loaded;
             loaded.Parse("<r><!DOCTYPE x [<!ENTITY a 'b'>]></r>");
             d.RootElement()->InsertEndChild(*loaded.RootElement()->FirstChild());
         },
         "<?xml ?><Corvan><Device /></Corvan>", LogProgress,
         "Host document: a DOCTYPE or other unknown node cannot be written as XML 1.0 and is "
         "left out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        g_lines.clear();
        TiXmlDocument document;
        HostDocument(document);
        c.build(document);
        EXPECT_FALSE(quillon::IsCarriableDocument(document));
        EXPECT_EQ(Sent(document), c.sent);
        ASSERT_EQ(g_lines.size(), 1u) << Dump();
        EXPECT_EQ(g_lines[0].level, c.level);
        EXPECT_EQ(g_lines[0].text, c.line);
    }
}

// A document's own declaration, wherever it stands before the root, gives way to the one
// every document begins with; the rest keeps its order.
TEST_F(CarriableDocumentTest, EveryDocumentBeginsWithTheEmptyDeclaration)
{
    const struct {
        const char* title;
        const char* text;
        const char* sent;
    } cases[] = {
        {"a declaration that names everything",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?><Corvan/>",
         "<?xml ?><Corvan />"},
        {"no declaration", "<Corvan/>", "<?xml ?><Corvan />"},
        {"a comment first, no declaration", "<!-- by hand --><Corvan/>",
         "<?xml ?><!-- by hand --><Corvan />"},
        {"a comment before the declaration", "<!-- by hand --><?xml ?><Corvan/>",
         "<?xml ?><!-- by hand --><Corvan />"},
        {"comments around a named declaration",
         "<!--a--><?xml version=\"1.0\"?><!--b--><Corvan/><!--c-->",
         "<?xml ?><!--a--><!--b--><Corvan /><!--c-->"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(SentParsed(c.text), c.sent);
        EXPECT_TRUE(g_lines.empty()) << Dump();
    }
}

// TinyXML reads "&#0;", and without a UTF-8 declaration every reference from "&#256;" up, as
// a NUL inside the value: what is judged and sent is the whole value, never the part before.
TEST_F(CarriableDocumentTest, AValueHoldingANulIsJudgedWhole)
{
    const struct {
        const char* title;
        const char* text;
        const char* sent;
        int level;
        const char* line;  // null: none
    } cases[] = {
        {"a password with &#0;",
         "<Corvan><Device MAC=\"00-00-5E-00-53-01\" password=\"ab&#0;cd\"/><Next/></Corvan>",
         "<?xml ?><Corvan><Next /></Corvan>", LogUnexpected,
         "Camera 00-00-5E-00-53-01: its password cannot be carried in XML 1.0, element Device is "
         "not sent"},
        {"a user name with &#0;",
         "<?xml ?><Corvan><Device MAC=\"00-00-5E-00-53-01\" username=\"u&#0;x\"/><Next/></Corvan>",
         "<?xml ?><Corvan><Next /></Corvan>", LogUnexpected,
         "Camera 00-00-5E-00-53-01: its username cannot be carried in XML 1.0, element Device is "
         "not sent"},
        {"a password with &#256; and no declaration",
         "<Corvan><Device MAC=\"00-00-5E-00-53-01\" password=\"ab&#256;cd\"/><Next/></Corvan>",
         "<?xml ?><Corvan><Next /></Corvan>", LogUnexpected,
         "Camera 00-00-5E-00-53-01: its password cannot be carried in XML 1.0, element Device is "
         "not sent"},
        {"a password with &#256; under the empty declaration, which means UTF-8",
         "<?xml ?><Corvan><Device password=\"ab&#256;cd\"/></Corvan>",
         "<?xml ?><Corvan><Device password=\"ab\xC4\x80" "cd\" /></Corvan>", 0, nullptr},
        {"a MAC with &#0; in the line",
         "<?xml ?><Corvan><Device MAC=\"00-00&#0;-5E\" password=\"&#1;\"/></Corvan>",
         "<?xml ?><Corvan />", LogUnexpected,
         "Camera 00-00-5E: its password cannot be carried in XML 1.0, element Device is not "
         "sent"},
        {"another attribute with &#0;",
         "<?xml ?><Corvan><Device OEM=\"ab&#0;cd\"/></Corvan>",
         "<?xml ?><Corvan><Device OEM=\"abcd\" /></Corvan>", LogProgress,
         "Device: invalid character in xml attribute OEM removed. \"abcd\"."},
        {"a text with &#0;", "<?xml ?><Corvan><Device>ab&#0;cd</Device></Corvan>",
         "<?xml ?><Corvan><Device>abcd</Device></Corvan>", LogProgress,
         "Device: invalid character in xml text removed. \"abcd\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(SentParsed(c.text), c.sent);
        if (c.line == nullptr) {
            EXPECT_TRUE(g_lines.empty()) << Dump();
            continue;
        }
        ASSERT_EQ(g_lines.size(), 1u) << Dump();
        EXPECT_EQ(g_lines[0].level, c.level);
        EXPECT_EQ(g_lines[0].text, c.line);
    }
}

TEST_F(CarriableDocumentTest, ADocumentWithoutARootThatCanBeWrittenIsNotSent)
{
    const struct {
        const char* title;
        const char* rootName;
    } cases[] = {{"no root", nullptr}, {"a root whose name is not plain", "Corv\xFF" "an"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        g_lines.clear();
        g_documents.clear();
        TiXmlDocument document;
        document.LinkEndChild(new TiXmlDeclaration("", "", ""));
        if (c.rootName != nullptr) {
            document.LinkEndChild(new TiXmlElement(c.rootName));
        }
        EXPECT_EQ(SendXmlToHost(HostCmdConfig, document), -1);
        EXPECT_TRUE(g_documents.empty());
        ASSERT_FALSE(g_lines.empty());
        EXPECT_EQ(g_lines.back().level, LogFailure);
        EXPECT_EQ(g_lines.back().text,
                  "Host document for command 256 has no root element that XML 1.0 can carry; not "
                  "sent");
    }
}

// Only the element that holds the credential goes, however deep it stands; its siblings and
// everything above stay.
TEST_F(CarriableDocumentTest, ADeepCredentialTakesOnlyItsOwnElement)
{
    constexpr int kLevels = 150;
    TiXmlDocument document;
    TiXmlElement* deepest = &HostDocument(document);
    for (int level = 0; level < kLevels; ++level) {
        deepest = deepest->LinkEndChild(new TiXmlElement("d"))->ToElement();
    }
    deepest->SetAttribute("password", "\x01");
    deepest->Parent()->LinkEndChild(new TiXmlElement("sibling"));
    ASSERT_TRUE(quillon::MakeCarriable(document));
    EXPECT_TRUE(quillon::IsCarriableDocument(document));
    int levels = 0;
    const TiXmlElement* last = document.RootElement()->FirstChildElement("Device");
    while (last->FirstChildElement("d") != nullptr) {
        last = last->FirstChildElement("d");
        ++levels;
    }
    EXPECT_EQ(levels, kLevels - 1);
    EXPECT_NE(last->FirstChildElement("sibling"), nullptr);
    EXPECT_TRUE(qtest::IsWellFormedXml(PrintXmlCompact(document)));
}

}  // namespace
