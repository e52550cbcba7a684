#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "manager/discovery_result.h"
#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"

namespace {

struct Sent {
    uint32_t command;
    int level;
    std::string text;
};
std::vector<Sent> g_sent;

int Record(HostMessage* m, int)
{
    if (m->type == HostTypeLogLevelQuery) {
        return 0;
    }
    g_sent.push_back({m->command, static_cast<int>(m->level),
                      std::string(static_cast<const char*>(m->payload), m->payloadLength)});
    return 0;
}

class Adapter : public ktCamDetect::PortController {
public:
    Adapter(const char* camera, bool idle) : camera(camera), idle(idle) {}
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void Process(fd_set*, fd_set*, fd_set*) override {}
    bool IsAddressingInProgress() const override { return false; }
    bool AppendResults(TiXmlElement& detection) override
    {
        auto* element = new TiXmlElement(camera);
        element->SetAttribute("name", camera);
        detection.LinkEndChild(element);
        return idle;
    }
    const char* camera;
    bool idle;
};

class PostingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sent.clear();
        StoreHostCallback(&Record);
    }
    void TearDown() override { StoreHostCallback(nullptr); }

    // The document text with the time masked, and the one log line.
    std::pair<std::string, std::string> Post()
    {
        manager.PostDiscoveryResult();
        EXPECT_EQ(g_sent.size(), 2u);
        EXPECT_EQ(g_sent[0].command, HostCmdDetection);
        EXPECT_EQ(g_sent[1].level, 25);
        const std::string masked =
            std::regex_replace(g_sent[0].text, std::regex("DetectedAt=\"-?[0-9]+\""), "DetectedAt=\"T\"");
        return {masked, g_sent[1].text};
    }

    IPAddrMgr manager;
};

TEST_F(PostingTest, NoControllersGiveAnEmptyFinalDocument)
{
    const auto [document, line] = Post();
    EXPECT_EQ(document,
              "<?xml ?><Corvan><Detection ID=\"1507328\" Delta=\"0\" DetectedAt=\"T\" Last=\"1\" /></Corvan>");
    EXPECT_EQ(line, "Posting final discovery result. No more discovery scans in progress");
}

TEST_F(PostingTest, OneScanningAdapterMakesTheDocumentIntermediate)
{
    manager.portsByMac["02-00-00-00-00-01"] = std::make_shared<Adapter>("Arecont", false);
    manager.portsByMac["02-00-00-00-00-02"] = std::make_shared<Adapter>("ACTi", true);
    const auto [document, line] = Post();
    EXPECT_EQ(document,
              "<?xml ?><Corvan><Detection ID=\"1507328\" Delta=\"0\" DetectedAt=\"T\" Last=\"0\">"
              "<Arecont name=\"Arecont\" />"
              "<ACTi name=\"ACTi\" /></Detection></Corvan>");
    EXPECT_EQ(line, "Posting intermediate discovery result. One or more discovery scans in progress");
}

TEST_F(PostingTest, DetectedAtIsTheCurrentTime)
{
    manager.PostDiscoveryResult();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(g_sent[0].text, m, std::regex("DetectedAt=\"(-?[0-9]+)\"")));
    const long stamp = std::stol(m[1]);
    EXPECT_LE(std::labs(stamp - static_cast<int>(static_cast<uint32_t>(time(nullptr)))), 5);
}

TEST(Addressable, ExactNamesOnly)
{
    for (const char* yes : {"Spectrel3", "Spectrel", "SpectrelFlex", "Arecont", "Axis", "Hikvision", "Dahua"}) {
        EXPECT_TRUE(IsAddressableOem(yes)) << yes;
    }
    for (const char* no : {"axis", "Axis ", "Spectrel2", "HikVision", "", "ONVIF"}) {
        EXPECT_FALSE(IsAddressableOem(no)) << no;
    }
}

TEST(AddressRecords, SameEntryIsSameMacTextAndDevice)
{
    IPAddrMgr manager;
    manager.UpdateOrAddRecord({3, 1, "00-11-22-33-44-55", "192.0.2.5", 0});
    manager.UpdateOrAddRecord({4, 1, "00-11-22-33-44-55", "192.0.2.5", 0});
    manager.UpdateOrAddRecord({3, 1, "00-11-22-33-44-aa", "192.0.2.6", 0});
    manager.UpdateOrAddRecord({3, 1, "00-11-22-33-44-AA", "192.0.2.7", 0});
    ASSERT_EQ(manager.addressRecords.size(), 4u);
    manager.addressRecords[0].flag = 1;
    manager.UpdateOrAddRecord({3, 7, "00-11-22-33-44-55", "192.0.2.9", 0});
    ASSERT_EQ(manager.addressRecords.size(), 4u);
    EXPECT_EQ(manager.addressRecords[0].addressNumber, 7);
    EXPECT_EQ(manager.addressRecords[0].address, "192.0.2.9");
    EXPECT_EQ(manager.addressRecords[0].flag, 0);

    const auto found = manager.FindAddressRecord(3, "00-11-22-33-44-AA");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->address, "192.0.2.7");
    EXPECT_FALSE(manager.FindAddressRecord(5, "00-11-22-33-44-55").has_value());
    EXPECT_EQ(manager.FindAddressRecord(4, "00-11-22-33-44-55")->deviceNumber, 4);
}

}  // namespace
