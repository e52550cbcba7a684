// The real libQuillonPI.so under the test host, on a LAN with one ONVIF camera and a sender that
// heard the probe and answers it, to the probe's own source port, with ProbeMatches whose
// document type declares nested entities.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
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

constexpr int kEntityReplies = 50;
const char kCamera[] =
    "<ONVIF name=\"Lobby\" mac=\"00-00-5E-00-53-20\" ip=\"192.0.2.20\" model=\"IPC-100\" "
    "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />";

// Detection documents that hold part; with a final one the Detection element itself is "Last".
std::size_t DetectionsHolding(const std::vector<RecordedMessage>& messages,
                              const std::string& part)
{
    std::size_t n = 0;
    for (const auto& m : messages) {
        n += m.command == HostCmdDetection && m.text.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

class OnvifHostileLan : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTEST_REQUIRE_NETNS();
        const std::string lan = net.AddNamespace("lan");
        server = qtest::AddLanServer(net, lan);
        // The probe must reach every port without an IGMP querier on the bridge.
        qtest::Sh("ip -n " + lan + " link set br0 type bridge mcast_snooping 0");
        const std::string cameraNs =
            qtest::AddLanHost(net, lan, "p-cam", "192.0.2.20/24", "00:00:5e:00:53:20");
        camera = std::make_unique<qtest::CameraSimulator>(
            net, cameraNs,
            std::vector<std::string>{"--vendor", "onvif", "--name", "Lobby", "--mac",
                                     "00:00:5e:00:53:20", "--model", "IPC-100", "--device",
                                     "cam0"});
        const std::string senderNs =
            qtest::AddLanHost(net, lan, "p-snd", "192.0.2.66/24", "00:00:5e:00:53:66");
        sender = std::make_unique<qtest::CameraSimulator>(
            net, senderNs,
            std::vector<std::string>{"--vendor", "onvif-entities", "--mac", "00:00:5e:00:53:66",
                                     "--answers", std::to_string(kEntityReplies), "--device",
                                     "cam0"});
        workDir = std::make_unique<qtest::TemporaryDirectory>("qpi-onvif-hostile");
        ASSERT_TRUE(workDir->Made());
    }

    // Runs body in the server namespace, in the work directory, once the plug-in has the
    // LAN's server document.
    void WithPluginOnLan(bool lastingRead, const std::function<void(qtest::TestHost&)>& body)
    {
        net.RunIn(server, [&] {
            qtest::ScopedWorkingDirectory inWorkDir(workDir->Path());
            ASSERT_TRUE(inWorkDir.Entered());
            qtest::TestHost host;
            ASSERT_NO_FATAL_FAILURE(qtest::StartOnLan(host, lastingRead));
            body(host);
        });
    }

    qtest::TestNetwork net;
    std::string server;
    std::unique_ptr<qtest::TemporaryDirectory> workDir;
    std::unique_ptr<qtest::CameraSimulator> camera;
    std::unique_ptr<qtest::CameraSimulator> sender;
};

// Every entity reply is dropped before it is expanded and counted in one line; the camera beside
// them is reported as if they had never come.
TEST_F(OnvifHostileLan, EntityRepliesAreCountedAndTheCameraIsFound)
{
    std::vector<std::string> documents;
    std::vector<std::string> logs;
    WithPluginOnLan(false, [&](qtest::TestHost& host) {
        ASSERT_TRUE(host.WaitFor(
            [](const auto& m) { return DetectionsHolding(m, "Last=\"1\">") >= 1; }, 90s));
        EXPECT_TRUE(host.CloseAndJoin(5s));
        documents = host.Documents(HostCmdDetection);
        logs = host.LogLines();
        host.CallUnload();
    });
    std::string all;
    for (const auto& l : logs) {
        all += l + "\n";
    }
    EXPECT_EQ(sender->Count("PROBE onvif-entities from 192.0.2.1:"), 1u) << sender->Text();
    EXPECT_EQ(sender->Count("REPLY onvif-entities to 192.0.2.1:"),
              static_cast<std::size_t>(kEntityReplies))
        << sender->Text();
    EXPECT_EQ(camera->Count("REPLY onvif to 192.0.2.1:"), 1u) << camera->Text();
    ASSERT_FALSE(documents.empty());
    EXPECT_NE(documents.back().find("Last=\"1\">"), std::string::npos);
    EXPECT_NE(documents.back().find(kCamera), std::string::npos) << documents.back();
    std::size_t counted = 0;
    for (const auto& line : logs) {
        counted += line.find("replies with a document type declaration") != std::string::npos;
    }
    EXPECT_EQ(counted, 1u) << all;
    EXPECT_NE(all.find("ONVIF camera detection: 50 replies with a document type declaration "
                       "dropped\n"),
              std::string::npos)
        << all;
}

// Once unloaded and closed, the library leaves the process even while the thread that ran
// Read, and read ONVIF replies, goes on.
TEST_F(OnvifHostileLan, TheLibraryLeavesTheProcessWhileTheReadThreadLives)
{
    WithPluginOnLan(true, [&](qtest::TestHost& host) {
        ASSERT_TRUE(host.WaitFor(
            [](const auto& m) { return DetectionsHolding(m, kCamera) >= 1; }, 90s));
        host.CallClose();
        ASSERT_TRUE(host.WaitFor([&](const auto&) { return !host.ReadRunning(); }, 5s));
        ASSERT_EQ(host.CallUnload(), 0);
        EXPECT_TRUE(host.CloseLibrary());
    });
}

}  // namespace
