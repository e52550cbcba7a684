#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "plugin/host_messages.h"
#include "plugin/module_identity.h"

namespace {

struct Captured {
    HostMessage block;
    std::string payload;
};

std::vector<Captured> g_sent;
int g_threshold = 0;

int Record(HostMessage* message, int reserved)
{
    EXPECT_EQ(reserved, 0);
    if (message->command == HostCmdLog && message->type == HostTypeLogLevelQuery) {
        return g_threshold;
    }
    Captured c{*message, {}};
    if (message->payload != nullptr && message->payloadLength > 0) {
        c.payload.assign(static_cast<const char*>(message->payload), message->payloadLength);
    }
    g_sent.push_back(c);
    return 7;
}

class HostMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        g_threshold = 0;
        StoreHostCallback(&Record);
    }
    void TearDown() override { StoreHostCallback(nullptr); }
};

TEST_F(HostMessagesTest, LogLineIsSentAtOrAboveTheThresholdOnly)
{
    struct Case {
        int threshold;
        int level;
        bool sent;
    } cases[] = {{50, 50, true}, {50, 49, false}, {50, 25, false}, {50, 75, true}, {0, 0, true},
                 {-5, -5, true}, {-5, -6, false}};
    for (const auto& c : cases) {
        g_sent.clear();
        g_threshold = c.threshold;
        const int result = LogLine(c.level, "level %d", c.level);
        EXPECT_EQ(g_sent.size(), c.sent ? 1u : 0u) << c.threshold << "/" << c.level;
        EXPECT_EQ(result, c.sent ? 7 : 0);
    }
}

TEST_F(HostMessagesTest, LogBlockCarriesLevelPartAndText)
{
    Log(kModuleId, &Record, 50, "Port events %s. Starting up...", "02-00-00-00-00-01");
    ASSERT_EQ(g_sent.size(), 1u);
    const HostMessage& m = g_sent[0].block;
    EXPECT_EQ(m.size, kHostMessageSize);
    EXPECT_EQ(m.version, 1u);
    EXPECT_EQ(m.source, kModuleId);
    EXPECT_EQ(m.command, HostCmdLog);
    EXPECT_EQ(m.type, HostTypeLogText);
    EXPECT_EQ(m.partSize, 152u);
    EXPECT_EQ(m.partVersion, 1u);
    EXPECT_EQ(m.level, 50u);
    EXPECT_EQ(g_sent[0].payload, "Port events 02-00-00-00-00-01. Starting up...");
    for (uint32_t word : m.reserved1) {
        EXPECT_EQ(word, 0u);
    }
}

TEST_F(HostMessagesTest, LongLogLineIsCutTo2047CharactersAndAZero)
{
    const std::string text(3000, 'x');
    LogLine(LogFailure, "%s", text.c_str());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].block.payloadLength, 2048u);
    ASSERT_EQ(g_sent[0].payload.size(), 2048u);
    EXPECT_EQ(g_sent[0].payload.substr(0, 2047), std::string(2047, 'x'));
    EXPECT_EQ(g_sent[0].payload[2047], '\0');
}

TEST_F(HostMessagesTest, NothingIsSentWithoutCallbackOrWithAnEmptyText)
{
    EXPECT_EQ(LogLine(LogFailure, "%s", ""), 0);
    EXPECT_TRUE(g_sent.empty());
    StoreHostCallback(nullptr);
    EXPECT_EQ(LogLine(LogFailure, "text"), 0);
    EXPECT_EQ(Log(kModuleId, nullptr, LogFailure, "text"), 0);
}

TEST_F(HostMessagesTest, OutsideTextIsAnArgumentNotAFormat)
{
    const char* hostile = "%s%s%n%x";
    LogLine(LogFailure, "camera says %s", hostile);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].payload, "camera says %s%s%n%x");
}

TEST_F(HostMessagesTest, XmlIsSentCompactlyAndReleaseCarriesTheHostPointer)
{
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("", "", ""));
    auto* root = new TiXmlElement("Corvan");
    root->SetAttribute("Delta", 0);
    root->LinkEndChild(new TiXmlElement("Modules"));
    doc.LinkEndChild(root);
    EXPECT_EQ(SendXmlToHost(HostCmdConfig, doc), 7);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].block.command, HostCmdConfig);
    EXPECT_EQ(g_sent[0].block.type, HostTypeXml);
    EXPECT_EQ(g_sent[0].payload, "<?xml ?><Corvan Delta=\"0\"><Modules /></Corvan>");
    EXPECT_EQ(g_sent[0].block.payloadLength, g_sent[0].payload.size());

    const char hostBuffer[] = "x";
    ReleaseHostBuffer(hostBuffer);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(g_sent[1].block.command, HostCmdReleaseBuffer);
    EXPECT_EQ(g_sent[1].block.type, 0u);
    EXPECT_EQ(g_sent[1].block.payloadLength, 0u);
    EXPECT_EQ(g_sent[1].block.payload, hostBuffer);
}

}  // namespace
