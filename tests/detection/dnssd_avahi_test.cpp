// The DNS-SD detectors against real Avahi daemons: a server namespace and a camera namespace,
// each with a D-Bus system bus and an avahi-daemon of its own, limited to its veth and IPv4,
// each daemon in a mount namespace of its own because its PID file and socket paths are
// fixed. avahi-publish announces the cameras in the camera namespace. Without a daemon, the
// scan goes on with the other detectors.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "detection/avahi_network.h"
#include "detection/detection_test_support.h"
#include "detection/vendors/acti_detection.h"
#include "detection/vendors/axis_detection.h"
#include "detection/vendors/basler_detection.h"
#include "detection/vendors/iqeye_zeroconf.h"
#include "plugin/host_messages.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

class AvahiNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTEST_REQUIRE_NETNS();
        if (!qtest::AvahiInstalled()) {
            QTEST_LACKING("avahi-daemon, avahi-utils or dbus missing (scripts/setup.sh)");
        }
        // The mount point of each daemon's private tmpfs.
        mkdir("/run/avahi-daemon", 0755);
        server_ = net_.AddNamespace("srv");
        camera_ = net_.AddNamespace("cam");
        net_.Link(server_, "srv0", "192.0.2.1/24", camera_, "cam0", "192.0.2.20/24");
    }

    void StartSites(const std::string& cameraServices = "")
    {
        serverSite_ = std::make_unique<qtest::AvahiSite>(net_, server_, "srv0",
                                                         dir_.Path() + "/srv", "qtsrv",
                                                         ServerBus());
        cameraSite_ = std::make_unique<qtest::AvahiSite>(net_, camera_, "cam0",
                                                         dir_.Path() + "/cam", "qtcam",
                                                         dir_.Path() + "/cam.bus",
                                                         cameraServices);
        ASSERT_TRUE(serverSite_->Started()) << serverSite_->Log();
        ASSERT_TRUE(cameraSite_->Started()) << cameraSite_->Log();
        // The library in this process reaches the server namespace's daemon.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", serverSite_->BusAddress().c_str(), 1);
    }

    // Passes over every detector until done holds or seconds pass.
    bool Scan(const std::vector<IPCameraDetection*>& detectors,
              const std::function<bool()>& done, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            for (IPCameraDetection* detector : detectors) {
                qtest::RunPasses(*detector, 1, 20);
            }
            if (done()) {
                return true;
            }
        }
        return false;
    }

    void TearDown() override
    {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        unlink(ServerBus().c_str());
    }

    static std::string ServerBus() { return qtest::AvahiServerBus(); }

    qtest::TemporaryDirectory dir_{"avahi"};
    qtest::TestNetwork net_;
    std::string server_, camera_;
    std::unique_ptr<qtest::AvahiSite> serverSite_, cameraSite_;
};

const CameraRecord* Only(const IPCameraDetection& detector)
{
    return detector.results.size() == 1 ? &detector.results.begin()->second : nullptr;
}

TEST_F(AvahiNetwork, FindsAxisBaslerAndIQeyeAndDropsAnEndedPublisher)
{
    StartSites();
    const pid_t axisPublisher = cameraSite_->Publish(
        {"-s", "AXIS M1065-L - 00408C123456", "_axis-video._tcp", "80",
         "macaddress=00408C123456"});
    cameraSite_->Publish({"-s", "Basler BIP2-1300c", "_http._tcp", "80",
                          "model.baslerweb.com=BIP2-1300c", "firmware.baslerweb.com=2.1",
                          "serial.baslerweb.com=21234567"});
    cameraSite_->Publish({"-a", "-R", "qtiqeye.local", "169.254.7.7"});
    cameraSite_->Publish({"-s", "-H", "qtiqeye.local", "IQeye 511", "_http._tcp", "80",
                          "hw addr=00:50:1a:01:02:03", "product name=IQ511",
                          "code version=3.1"});

    net_.RunIn(server_, [&] {
        const AdapterInfo adapter = qtest::TestAdapter("srv0", quillon::ipaddress(192, 0, 2, 1));
        AxisDetection axis(qtest::TestOwner());
        BaslerDetection basler(qtest::TestOwner());
        IQEyeZeroconf iqeye(qtest::TestOwner());
        for (IPCameraDetection* detector :
             std::vector<IPCameraDetection*>{&axis, &basler, &iqeye}) {
            detector->BindAdapter("02-00-00-00-00-01", adapter);
        }
        const std::vector<IPCameraDetection*> all = {&axis, &basler, &iqeye};
        const bool found = Scan(
            all,
            [&] {
                return Only(axis) != nullptr && !Only(axis)->ip.IsZero() &&
                       Only(basler) != nullptr && !Only(basler)->ip.IsZero() &&
                       Only(iqeye) != nullptr && !Only(iqeye)->ip.IsZero();
            },
            20);
        ASSERT_TRUE(found) << "axis " << axis.results.size() << " basler "
                           << basler.results.size() << " iqeye " << iqeye.results.size();

        const CameraRecord& axisCamera = *Only(axis);
        EXPECT_EQ(axisCamera.mac, "00408C123456");
        EXPECT_EQ(axisCamera.model, "M1065-L");
        EXPECT_EQ(IpToString(axisCamera.ip), "192.0.2.20");
        EXPECT_EQ(IpToString(axisCamera.adapterIp), "192.0.2.1");

        const CameraRecord& baslerCamera = *Only(basler);
        EXPECT_EQ(baslerCamera.mac, "00-30-53-03-94-47");
        EXPECT_EQ(baslerCamera.model, "BIP2-1300c");
        EXPECT_EQ(baslerCamera.firmware, "2.1");
        EXPECT_EQ(IpToString(baslerCamera.ip), "192.0.2.20");

        EXPECT_EQ(Only(iqeye)->mac, "00:50:1a:01:02:03");
        EXPECT_EQ(Only(iqeye)->model, "IQ511");
        EXPECT_EQ(IpToString(Only(iqeye)->ip), "169.254.7.7");

        // A routable address published later replaces the link-local one.
        cameraSite_->Publish({"-a", "-R", "qtiqeye.local", "192.0.2.21"});
        EXPECT_TRUE(Scan(all, [&] { return IpToString(Only(iqeye)->ip) == "192.0.2.21"; }, 20))
            << IpToString(Only(iqeye)->ip);

        net_.Kill(axisPublisher);
        EXPECT_TRUE(Scan(all, [&] { return axis.results.empty(); }, 20));
        EXPECT_EQ(basler.results.size(), 1u);
        for (BonjourCameraDetection* detector :
             std::vector<BonjourCameraDetection*>{&axis, &basler, &iqeye}) {
            detector->Stop();
            EXPECT_EQ(detector->OpenReferences(), 0u);
        }
    });
}

TEST_F(AvahiNetwork, HundredServicesAtOnceWithinTheCap)
{
    constexpr int kServices = 100;
    const std::string services = dir_.Path() + "/services";
    mkdir(services.c_str(), 0755);
    for (int i = 0; i < kServices; ++i) {
        char mac[16];
        std::snprintf(mac, sizeof mac, "00408C0100%02X", i);
        std::ofstream(services + "/cam" + std::to_string(i) + ".service")
            << "<?xml version=\"1.0\" standalone='no'?>\n"
               "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
               "<service-group><name>AXIS Q"
            << i << " - " << mac
            << "</name><service><type>_axis-video._tcp</type><port>80</port>"
               "<txt-record>macaddress="
            << mac << "</txt-record></service></service-group>\n";
    }
    StartSites(services);

    net_.RunIn(server_, [&] {
        AxisDetection axis(qtest::TestOwner());
        axis.BindAdapter("02-00-00-00-00-01",
                         qtest::TestAdapter("srv0", quillon::ipaddress(192, 0, 2, 1)));
        std::size_t peak = 0;
        int highest = -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && axis.results.size() < kServices) {
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            const int top = axis.PrepareSelect(&read, &write, &except);
            highest = std::max(highest, top);
            timeval timeout{0, 20000};
            select(top + 1, &read, &write, &except, &timeout);
            axis.ProcessReadable(&read, &write, &except);
            peak = std::max(peak, axis.OpenReferences());
        }
        EXPECT_EQ(axis.results.size(), static_cast<std::size_t>(kServices))
            << cameraSite_->Log().substr(0, 3000);
        EXPECT_LE(peak, BonjourCameraDetection::kMaxOpenReferences);
        EXPECT_LT(highest, FD_SETSIZE);
        axis.Stop();
    });
}

// Without a daemon the DNS-SD detectors open nothing and say so once a scan, and a detector
// polled with them in the same passes finds its camera.
TEST(DnsSdFallback, NoDaemonLeavesTheScanToTheOthers)
{
    QTEST_REQUIRE_NETNS();
    qtest::TemporaryDirectory emptyProc("proc");
    quillon::DaemonCheck none(emptyProc.Path());
    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("srv");
    const std::string camera = network.AddNamespace("cam");
    network.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
    qtest::CameraSimulator simulator(
        network, camera,
        {"--name", "lobby", "--mac", "00:0F:7C:01:02:03", "--model", "KCM-5611", "--firmware",
         "A1D-220-V3.12", "--vendor", "acti", "--answers", "2", "--device", "cam0"});
    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        const AdapterInfo adapter = qtest::TestAdapter("srv0", quillon::ipaddress(192, 0, 2, 1));
        ActiDetection acti(qtest::TestOwner());
        AxisDetection axis(qtest::TestOwner(), quillon::SystemDnsSdLayer(), none);
        BaslerDetection basler(qtest::TestOwner(), quillon::SystemDnsSdLayer(), none);
        IQEyeZeroconf iqeye(qtest::TestOwner(), quillon::SystemDnsSdLayer(), none);
        const std::vector<IPCameraDetection*> all = {&axis, &basler, &iqeye, &acti};
        for (int scan = 1; scan <= 2; ++scan) {
            for (IPCameraDetection* detector : all) {
                detector->BindAdapter("02-00-00-00-00-01", adapter);
            }
            for (int pass = 0; pass < 200 && acti.results.empty(); ++pass) {
                fd_set read, write, except;
                FD_ZERO(&read);
                FD_ZERO(&write);
                FD_ZERO(&except);
                int highest = -1;
                for (IPCameraDetection* detector : all) {
                    const int top = detector->PrepareSelect(&read, &write, &except);
                    if (detector != &acti) {
                        EXPECT_EQ(top, -1) << detector->Name();
                    }
                    highest = std::max(highest, top);
                }
                timeval timeout{0, 20000};
                select(highest + 1, &read, &write, &except, &timeout);
                for (IPCameraDetection* detector : all) {
                    const int activity = detector->ProcessReadable(&read, &write, &except);
                    if (detector != &acti) {
                        EXPECT_EQ(activity, 0) << detector->Name();
                    }
                }
            }
            ASSERT_EQ(acti.results.size(), 1u) << "scan " << scan << "\n" << log.Dump();
            for (const char* type : {"_axis-video._tcp", "_http._tcp"}) {
                const std::string text =
                    std::string("Bonjour detection on srv0. No mdnsd or avahi-daemon process is "
                                "running; not browsing for \"") +
                    type + ".local\" cameras.";
                EXPECT_EQ(log.Count(LogUnexpected, text),
                          static_cast<std::size_t>(scan) * (type[1] == 'a' ? 1 : 2))
                    << log.Dump();
            }
            for (IPCameraDetection* detector : all) {
                detector->Stop();
            }
            acti.results.clear();
        }
    });
}

}  // namespace
