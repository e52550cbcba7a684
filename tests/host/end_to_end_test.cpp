// The main road: the real libQuillonPI.so under the test host, in a server namespace, finds the
// simulated cameras of a small LAN and reports them to the host.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/camera_simulator.h"
#include "support/netns.h"
#include "support/temp_dir.h"
#include "simulated_lan.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using qtest::RecordedMessage;

std::string MaskTime(const std::string& document)
{
    return std::regex_replace(document, std::regex("DetectedAt=\"-?[0-9]+\""), "DetectedAt=\"T\"");
}

std::size_t CountContaining(const std::vector<std::string>& texts, const std::string& part)
{
    std::size_t n = 0;
    for (const auto& t : texts) {
        n += t.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTEST_REQUIRE_NETNS();
        lan = net.AddNamespace("lan");
        server = qtest::AddLanServer(net, lan);
        qtest::AddLanCameras(net, lan, simulators);
        workDir = std::make_unique<qtest::TemporaryDirectory>("qpi-e2e");
        ASSERT_TRUE(workDir->Made());
    }

    qtest::TestNetwork net;
    std::string server, lan;
    std::unique_ptr<qtest::TemporaryDirectory> workDir;
    std::vector<std::unique_ptr<qtest::CameraSimulator>> simulators;
};

bool FinalDocuments(const std::vector<RecordedMessage>& messages, std::size_t count)
{
    std::size_t n = 0;
    for (const auto& m : messages) {
        n += m.command == HostCmdDetection && m.text.find("Last=\"1\"") != std::string::npos ? 1 : 0;
    }
    return n >= count;
}

TEST_F(EndToEnd, FindsTheCamerasOfTheLanAndFollowsRescanRequests)
{
    std::vector<std::string> documents;
    std::vector<std::string> logs;
    net.RunIn(server, [&] {
        qtest::ScopedWorkingDirectory inWorkDir(workDir->Path());
        ASSERT_TRUE(inWorkDir.Entered());
        qtest::TestHost host;
        ASSERT_NO_FATAL_FAILURE(qtest::StartOnLan(host));
        ASSERT_TRUE(host.WaitFor([](const auto& m) { return FinalDocuments(m, 1); }, 90s));

        // A host rescan request starts a new scan; "Alarm" 0 stops it well before it would end
        // by itself.
        host.Write("<Corvan><Quillon ID=\"1507328\"><Rescan Alarm=\"1\"/></Quillon></Corvan>", 0x10000);
        ASSERT_TRUE(host.WaitFor([&](const auto&) {
            return CountContaining(host.LogLines(), "Discovering cameras on MAC 00-00-5E-00-53-01") >= 2;
        }, 10s));
        host.Write("<Corvan><Quillon ID=\"1507328\"><Rescan Alarm=\"0\"/></Quillon></Corvan>", 0x10000);
        const auto stoppedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(host.WaitFor([](const auto& m) { return FinalDocuments(m, 2); }, 15s));
        EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 8s);
        EXPECT_TRUE(host.CloseAndJoin(5s));
        documents = host.Documents(HostCmdDetection);
        logs = host.LogLines();
        host.CallUnload();
    });
    ASSERT_FALSE(documents.empty());
    std::string all;
    for (const auto& l : logs) {
        all += l + "\n";
    }
    std::string final;
    for (const auto& d : documents) {
        if (d.find("Last=\"1\"") != std::string::npos) {
            final = MaskTime(d);
            break;
        }
    }
    // Each detector reports what its protocol carries: Canon no MAC, ioimage only the address.
    const std::string expected =
        "<?xml ?><Corvan><Detection ID=\"1507328\" Delta=\"0\" DetectedAt=\"T\" Last=\"1\">"
        "<ACTi name=\"lobby\" mac=\"00-00-5E-00-53-11\" ip=\"192.0.2.11\" model=\"KCM-5211\" "
        "firmware=\"4.13\" oem=\"\" adapter=\"192.0.2.1\" />"
        "<Arecont Addressable=\"1\" name=\"gate\" mac=\"00-00-5E-00-53-12\" ip=\"192.0.2.12\" "
        "model=\"2155\" firmware=\"65175\" oem=\"\" adapter=\"192.0.2.1\" />"
        "<Canon name=\"yard\" mac=\"\" ip=\"192.0.2.13\" model=\"VB-M40\" firmware=\"1.2\" oem=\"\" "
        "adapter=\"192.0.2.1\" />"
        "<Ganz name=\"dock\" mac=\"00-00-5E-00-53-14\" ip=\"192.0.2.14\" model=\"ZN-D2024\" "
        "firmware=\"2.0\" oem=\"\" adapter=\"192.0.2.1\" />"
        "<ioimage name=\"\" mac=\"\" ip=\"203.0.113.5\" model=\"\" firmware=\"\" oem=\"\" "
        "adapter=\"192.0.2.1\" />"
        "<Status><Adapter Address=\"192.0.2.1\" MAC=\"00-00-5E-00-53-01\" Last=\"1\" /></Status>"
        "</Detection></Corvan>";
    EXPECT_EQ(final, expected) << all;
    // The scan before posted at least one intermediate document, and the stopped one ends final.
    EXPECT_GE(documents.size(), 3u);
    EXPECT_NE(documents.front().find("Last=\"0\""), std::string::npos);
    EXPECT_NE(documents.back().find("Last=\"1\""), std::string::npos);
    for (const auto& sim : simulators) {
        EXPECT_EQ(sim->Count("PROBE") , CountContaining(sim->Lines(), " match")) << sim->Text();
    }
}

}  // namespace
