// The DNS-SD detectors against real Avahi daemons: a server namespace and a camera namespace,
// each with a D-Bus system bus and an avahi-daemon of its own, limited to its veth and IPv4,
// each daemon in a mount namespace of its own because its PID file and socket paths are
// fixed. avahi-publish announces the cameras in the camera namespace. Without a daemon, the
// scan goes on with the other detectors.
#include <algorithm>
#include <chrono>
#include <csignal>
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
#include "portevents/port_test_support.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

using S = ktCamDetect::PortEvents;

// The same text names the adapter entered for the test and the key in portsByMac, so the port and
// its map entry must keep using this one constant.
const char kServerMac[] = "02-00-00-00-00-01";

// One controller on srv0, with the given detectors or the product's, run by a manager that
// keeps its posts.
class ServerController {
public:
    // An empty factory selects the port constructor that takes no factory, which brings the
    // product's own detector list. The object factory and the adapter are put in place before the
    // port is built, and the port is entered in the manager's map last.
    explicit ServerController(const S::DetectorFactory& factory = nullptr)
    {
        // The global factory now holds a raw pointer to a member of this object, so the destructor
        // has to take it back before arp_ goes away.
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(&arp_);
        porttest::EnterServerAdapter(kServerMac);
        manager.networkKnown = 1;
        port = factory ? std::make_shared<S>(&manager, kServerMac, factory)
                       : std::make_shared<S>(&manager, kServerMac);
        manager.portsByMac[kServerMac] = port;
    }
    ~ServerController()
    {
        // The port goes first, while the manager, the adapter entry and the object factory it was
        // built with still exist. Member order alone would not do this, because arp_ is declared
        // last and so is destroyed before port.
        port.reset();
        manager.portsByMac.clear();
        Adapters().clear();
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(nullptr);
    }

    // Runs the loop until the scan that is running, or about to start, has ended or limit
    // has passed; the longest single pass of the loop.
    std::chrono::milliseconds RunScan(std::chrono::seconds limit)
    {
        // A scan counts as ended only after discovering has been seen true, so the call works both
        // in the middle of a scan and just before one. With discovering false at entry, the loop
        // polls until it turns true and then until it turns false again. Callers look at
        // port->discovering afterwards to tell an ended scan from a passed limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        std::chrono::milliseconds longest{0};
        bool started = port->discovering;
        while (std::chrono::steady_clock::now() < end && (!started || port->discovering)) {
            const auto before = std::chrono::steady_clock::now();
            manager.Poll();
            // Only the time inside Poll is measured, so the result shows how long a single
            // detector call could have blocked the loop.
            longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - before));
            started = started || port->discovering;
        }
        return longest;
    }

    // The document posted last, when it is a scan's final one.
    std::string FinalDocument() const
    {
        // The last post counts only when its list of flags is exactly one true. No posts, an empty
        // list or a longer list all give the empty text, which then fails the callers' searches
        // for a camera.
        if (manager.posts.empty() || manager.posts.back().last != std::vector<bool>{true}) {
            return "";
        }
        return manager.posts.back().document;
    }

    // Declared before port because the port is given a pointer to it; members are destroyed in
    // reverse order, so the manager outlives this object's reference.
    porttest::RecordingManager manager;
    std::shared_ptr<S> port;

private:
    porttest::RecordingFactory arp_;
};

// A static Axis service for the daemon of the site whose services folder is directory; its
// host is the daemon's own unless host is given.
void WriteAxisService(const std::string& directory, const std::string& file,
                      const std::string& name, const std::string& mac,
                      const std::string& host = "")
{
    // The stream is a temporary, so the file is flushed and closed when this statement ends and is
    // complete before a daemon started later reads it. The texts go into the XML as they are, so
    // they must not contain markup characters.
    std::ofstream(directory + "/" + file + ".service")
        << "<?xml version=\"1.0\" standalone='no'?>\n"
           "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
           "<service-group><name>"
        << name << "</name><service><type>_axis-video._tcp</type><port>80</port>"
        << (host.empty() ? "" : "<host-name>" + host + "</host-name>")
        << "<txt-record>macaddress=" << mac << "</txt-record></service></service-group>\n";
}

// Fixture with the two linked namespaces. SetUp builds only the network; each test calls
// StartSites itself, because some tests must first write the service files that the camera daemon
// is started with.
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

    // Starts both daemons and then points this process at the server's bus. A failed ASSERT
    // returns from this method only, leaving the bus variable unset. Services published by command
    // can follow only after this call, since they need cameraSite_.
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
        // Every detector gets its turn before done is asked, so a condition over several detectors
        // sees them all after the same round. The clock is read only between rounds, so the last
        // round may run past the limit.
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
        // The variable belongs to the whole process and would otherwise send later tests to a bus
        // that is gone. The server's socket path comes from AvahiServerBus and not from dir_, so
        // it is unlinked by hand.
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        unlink(ServerBus().c_str());
    }

    static std::string ServerBus() { return qtest::AvahiServerBus(); }

    // A folder of count static Axis services named "<prefix><i> - <MAC>", the MACs counting
    // up from macBase under the vendor's prefix, on the host that host(i) names (the daemon's
    // own when empty).
    std::string AxisServices(const std::string& prefix, unsigned macBase, unsigned count,
                             const std::function<std::string(unsigned)>& host = nullptr)
    {
        // The result is the folder to hand to StartSites. For prefix Q and base 0x010000, entry 0
        // is Q0.service with a MAC ending in 010000, and entry 99 is Q99.service with one ending
        // in 010063, as 99 is 0x63.
        const std::string services = dir_.Path() + "/services";
        mkdir(services.c_str(), 0755);
        for (unsigned i = 0; i < count; ++i) {
            // Six prefix characters, at most eight hex digits of an unsigned and the closing NUL
            // make 15, so the text fits even when macBase + i needs more than six digits.
            char mac[16];
            std::snprintf(mac, sizeof mac, "00408C%06X", macBase + i);
            WriteAxisService(services, prefix + std::to_string(i),
                             "AXIS " + prefix + std::to_string(i) + " - " + mac, mac,
                             host ? host(i) : "");
        }
        return services;
    }

    // Declared ahead of the sites so that it is destroyed after them: the sites are given net_ and
    // paths below this folder.
    qtest::TemporaryDirectory dir_{"avahi"};
    qtest::TestNetwork net_;
    std::string server_, camera_;
    std::unique_ptr<qtest::AvahiSite> serverSite_, cameraSite_;
};

// Null when there is no record or more than one. The pointer leads into the detector's own
// results, which later passes may change, so the tests fetch it again after each scan instead of
// keeping it.
const CameraRecord* Only(const IPCameraDetection& detector)
{
    return detector.results.size() == 1 ? &detector.results.begin()->second : nullptr;
}

// Covers one service's life per detector: found with its address, readdressed, and withdrawn. All
// three detectors share the passes, so one losing its record is also checked against another
// keeping its own.
TEST_F(AvahiNetwork, FindsAxisBaslerAndIQeyeAndDropsAnEndedPublisher)
{
    StartSites();
    const pid_t axisPublisher = cameraSite_->Publish(
        {"-s", "AXIS M1065-L - 00408C123456", "_axis-video._tcp", "80",
         "macaddress=00408C123456"});
    cameraSite_->Publish({"-s", "Basler BIP2-1300c", "_http._tcp", "80",
                          "model.baslerweb.com=BIP2-1300c", "firmware.baslerweb.com=2.1",
                          "serial.baslerweb.com=21234567"});
    // This publishes an address record only, without the reverse entry (-R). The service published
    // next names this host with -H, so it resolves to this link-local address and not to the
    // address of the camera daemon's own host.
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
        // A record alone is not enough to stop waiting. The checks below compare addresses, so
        // each detector must hold exactly one record and that record must already have a nonzero
        // address.
        const bool found = Scan(
            all,
            [&] {
                return Only(axis) != nullptr && !Only(axis)->ip.IsZero() &&
                       Only(basler) != nullptr && !Only(basler)->ip.IsZero() &&
                       Only(iqeye) != nullptr && !Only(iqeye)->ip.IsZero();
            },
            20);
        // This has to be an ASSERT: the lines below dereference Only, which is null for a detector
        // without exactly one record.
        ASSERT_TRUE(found) << "axis " << axis.results.size() << " basler "
                           << basler.results.size() << " iqeye " << iqeye.results.size();

        const CameraRecord& axisCamera = *Only(axis);
        EXPECT_EQ(axisCamera.mac, "00408C123456");
        EXPECT_EQ(axisCamera.model, "M1065-L");
        EXPECT_EQ(IpToString(axisCamera.ip), "192.0.2.20");
        EXPECT_EQ(IpToString(axisCamera.adapterIp), "192.0.2.1");

        const CameraRecord& baslerCamera = *Only(basler);
        // The last three bytes come from the serial number: 234567, the last six digits of
        // 21234567, is 0x039447.
        EXPECT_EQ(baslerCamera.mac, "00-30-53-03-94-47");
        EXPECT_EQ(baslerCamera.model, "BIP2-1300c");
        EXPECT_EQ(baslerCamera.firmware, "2.1");
        EXPECT_EQ(IpToString(baslerCamera.ip), "192.0.2.20");

        EXPECT_EQ(Only(iqeye)->mac, "00:50:1a:01:02:03");
        EXPECT_EQ(Only(iqeye)->model, "IQ511");
        EXPECT_EQ(IpToString(Only(iqeye)->ip), "169.254.7.7");

        // A routable address published later replaces the link-local one.
        cameraSite_->Publish({"-a", "-R", "qtiqeye.local", "192.0.2.21"});
        // The record may be gone for a moment while the browse starts again.
        const auto iqeyeAddress = [&] {
            // The text "none" stands in for a missing record, so the wait goes on instead of
            // dereferencing null, and a failure message still has something to print.
            return Only(iqeye) != nullptr ? IpToString(Only(iqeye)->ip) : std::string("none");
        };
        EXPECT_TRUE(Scan(all, [&] { return iqeyeAddress() == "192.0.2.21"; }, 20))
            << iqeyeAddress();

        // Ending avahi-publish withdraws the service it announced, and the record must follow. The
        // other publishers keep running, which is why the basler record has to stay.
        net_.Kill(axisPublisher);
        EXPECT_TRUE(Scan(all, [&] { return axis.results.empty(); }, 20));
        EXPECT_EQ(basler.results.size(), 1u);
        for (BonjourCameraDetection* detector :
             std::vector<BonjourCameraDetection*>{&axis, &basler, &iqeye}) {
            // Stop must close every browse and resolve still open, whatever state the detector is
            // in; here axis has lost its camera while the other two still hold one.
            detector->Stop();
            EXPECT_EQ(detector->OpenReferences(), 0u);
        }
    });
}

// The services are static files read by the camera daemon, so they are all there when browsing
// begins. The test drives select itself instead of using Scan, because it watches the open
// references and the highest descriptor in each pass.
TEST_F(AvahiNetwork, HundredServicesAtOnceWithinTheCap)
{
    constexpr int kServices = 100;
    const std::string services = AxisServices("Q", 0x010000, kServices);
    StartSites(services);

    net_.RunIn(server_, [&] {
        AxisDetection axis(qtest::TestOwner());
        axis.BindAdapter("02-00-00-00-00-01",
                         qtest::TestAdapter("srv0", quillon::ipaddress(192, 0, 2, 1)));
        std::size_t peak = 0;
        // Starts at -1, the value PrepareSelect returns when a detector has no descriptor to wait
        // for.
        int highest = -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && axis.results.size() < kServices) {
            fd_set read, write, except;
            // select overwrites the sets with what is ready, so they are cleared and filled again
            // in every pass.
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            const int top = axis.PrepareSelect(&read, &write, &except);
            highest = std::max(highest, top);
            timeval timeout{0, 20000};
            // select takes the highest descriptor plus one; a top of -1 becomes 0 and the call
            // just waits out its 20 ms. ProcessReadable runs after a timeout too, then with empty
            // sets.
            select(top + 1, &read, &write, &except, &timeout);
            axis.ProcessReadable(&read, &write, &except);
            peak = std::max(peak, axis.OpenReferences());
        }
        EXPECT_EQ(axis.results.size(), static_cast<std::size_t>(kServices))
            << cameraSite_->Log().substr(0, 3000);
        EXPECT_LE(peak, BonjourCameraDetection::kMaxOpenReferences);
        // An fd_set has room only for descriptors below FD_SETSIZE; setting a higher one would
        // write outside it.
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
    // The check is given an empty folder to look for processes in, so it finds no daemon even on a
    // machine that runs one.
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
        // The second round shows that the message comes once per scan and not once per detector
        // lifetime. The log is not cleared in between, so the expected counts grow with the scan
        // number.
        for (int scan = 1; scan <= 2; ++scan) {
            for (IPCameraDetection* detector : all) {
                detector->BindAdapter("02-00-00-00-00-01", adapter);
            }
            // The loop ends as soon as the one real camera is found; otherwise 200 passes of at
            // most 20 ms waiting give it about four seconds.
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
                    // One select serves all detectors, so it needs the highest descriptor of any
                    // of them; here only acti contributes one.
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
                // The second character tells the two types apart: one detector browses for the
                // first type, two for _http._tcp. After scan 1 the counts are 1 and 2, after scan
                // 2 they are 2 and 4.
                EXPECT_EQ(log.Count(LogUnexpected, text),
                          static_cast<std::size_t>(scan) * (type[1] == 'a' ? 1 : 2))
                    << log.Dump();
            }
            for (IPCameraDetection* detector : all) {
                detector->Stop();
            }
            // Left in place, the camera from the first scan would end the next scan's pass loop
            // before its first pass, and the DNS-SD detectors would not be polled at all.
            acti.results.clear();
        }
    });
}

// Seventy instances that never settle (their host has no address, or only a link-local one)
// pass through the references a few at a time, and a real camera published beside them is
// in the first scan's final document.
TEST_F(AvahiNetwork, DeadInstancesDoNotHoldTheCameraBack)
{
    constexpr unsigned kDead = 70;
    // Even entries point to a host that nobody publishes, odd ones to a host whose only address is
    // link-local, so there are 35 of each kind.
    const std::string services = AxisServices("dead", 0x020000, kDead, [](unsigned i) {
        return std::string(i % 2 == 0 ? "qtnohost.local" : "qtlinklocal.local");
    });
    StartSites(services);
    cameraSite_->Publish({"-a", "-R", "qtlinklocal.local", "169.254.7.7"});

    net_.RunIn(server_, [&] {
        qtest::LogRecorder log;
        // With a single detector in the list, index 0 below is known to be the AxisDetection that
        // the static_cast expects.
        ServerController controller([](S& owner) {
            return S::DetectorList{std::make_shared<AxisDetection>(owner)};
        });
        controller.port->Start();
        // The camera appears once the dead instances hold every reference.
        const auto& axis = static_cast<const AxisDetection&>(*controller.port->detectors[0]);
        const auto full = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // A resolve waits only when no reference is free for it, so a count above zero shows that
        // the dead instances have filled the limit.
        while (axis.WaitingResolves() == 0 && std::chrono::steady_clock::now() < full) {
            controller.manager.Poll();
        }
        ASSERT_GT(axis.WaitingResolves(), 0u);
        cameraSite_->Publish({"-s", "AXIS M1065-L - 00408C123456", "_axis-video._tcp", "80",
                              "macaddress=00408C123456"});
        controller.RunScan(std::chrono::seconds(90));
        // Without this, a scan cut off at 90 seconds would show up only as a missing document.
        ASSERT_FALSE(controller.port->discovering) << log.Dump();
        const std::string document = controller.FinalDocument();
        // The document writes the MAC with dashes, although the service announced it without any.
        EXPECT_NE(document.find("mac=\"00-40-8C-12-34-56\" ip=\"192.0.2.20\""),
                  std::string::npos)
            << document;
        // Stays 0 when no log entry matches, which then fails the lower bound. The first match
        // decides, as the loop stops there.
        unsigned givenUp = 0;
        for (const qtest::LogEntry& entry : log.Entries()) {
            if (entry.level == LogUnexpected &&
                std::sscanf(entry.text.c_str(),
                            "Bonjour detection on srv0. %u \"_axis-video._tcp.local\" cameras "
                            "were given up",
                            &givenUp) == 1) {
                break;
            }
        }
        std::printf("%u entries given up\n", givenUp);
        // Every dead entry must be counted at least once; with 70 of them the accepted range is 70
        // to 210.
        EXPECT_GE(givenUp, kDead) << log.Dump();
        // On a loaded machine the scan runs long enough for the browse to hand an instance
        // whose entry ended over once more; the count must still be of entries, not passes.
        EXPECT_LE(givenUp, 3 * kDead) << log.Dump();
    });
}

// The server's daemon is stopped once the scan browses and stays stopped: neither that scan
// nor a rescan waits for it, and both end with the UDP cameras.
TEST_F(AvahiNetwork, StoppedDaemonCostsNoCamera)
{
    StartSites();
    cameraSite_->Publish({"-s", "AXIS M1065-L - 00408C123456", "_axis-video._tcp", "80",
                          "macaddress=00408C123456"});
    qtest::CameraSimulator cameras(net_, camera_,
                                   {"--vendor", "acti", "--vendor", "canon", "--vendor", "sony",
                                    "--vendor", "panasonic", "--vendor", "ipx", "--name",
                                    "lobby", "--mac", "00:0F:7C:01:02:03", "--device", "cam0"});
    // The trailing blank makes each search match the whole element name and not just the start of
    // a longer one.
    const char* const udpCameras[] = {"<ACTi ", "<Canon ", "<Sony ", "<Panasonic ", "<IPX "};
    const pid_t daemon = serverSite_->DaemonPid();
    // Makes sure that the process about to be stopped is the daemon itself and not a wrapper. The
    // kernel ends the comm text with a newline.
    ASSERT_EQ(qtest::ReadFile("/proc/" + std::to_string(daemon) + "/comm"), "avahi-daemon\n");

    net_.RunIn(server_, [&] {
        qtest::LogRecorder log;
        ServerController controller;
        controller.port->Start();
        // The detector's place in the product's list is fixed here by number; the name check below
        // fails first if that list is reordered.
        const auto& axis = *controller.port->detectors.at(12);
        ASSERT_STREQ(axis.Name(), "Axis");
        const auto browsing = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The daemon may be stopped only after it has delivered a service, so that the scan is
        // caught with its browse open.
        while (axis.results.empty() && std::chrono::steady_clock::now() < browsing) {
            controller.manager.Poll();
        }
        ASSERT_FALSE(axis.results.empty()) << log.Dump();
        // A stopped process keeps its sockets open, so requests to it meet silence and not an
        // error, which is the harder case for a caller that must not block.
        ASSERT_EQ(kill(daemon, SIGSTOP), 0);
        // Gaps are measured from the stop onwards, leaving out the wait for the first record.
        log.ResetGaps();

        // Inside this lambda the name hides the fixture's Scan method.
        struct Scan {
            const char* what;
            std::chrono::milliseconds longestPass;
            std::string document;
        };
        std::vector<Scan> scans;
        const auto first = controller.RunScan(std::chrono::seconds(120));
        scans.push_back({"scan stopped midway", first, controller.FinalDocument()});
        // The request only asks for a new scan; RunScan copes with discovering still being false
        // when it is called.
        controller.port->currentState->OnClientRequestedDiscovery();
        const auto started = std::chrono::steady_clock::now();
        const auto rescan = controller.RunScan(std::chrono::seconds(120));
        const auto rescanSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::steady_clock::now() - started)
                                       .count();
        scans.push_back({"rescan", rescan, controller.FinalDocument()});
        const auto gap = log.LongestGap();
        // The daemon has to run again before the site is torn down, since a stopped process does
        // not act on an ordinary termination signal. No ASSERT stands between the stop and this
        // line, so a failed check cannot skip it.
        kill(daemon, SIGCONT);

        std::printf("longest gap between messages to the host %.1f s; rescan took %lld s\n",
                    gap.count() / 1000.0, static_cast<long long>(rescanSeconds));
        for (const Scan& scan : scans) {
            SCOPED_TRACE(scan.what);
            std::printf("%s: longest pass %.1f s\n", scan.what, scan.longestPass.count() / 1000.0);
            EXPECT_LT(scan.longestPass, std::chrono::seconds(3));
            for (const char* camera : udpCameras) {
                EXPECT_NE(scan.document.find(camera), std::string::npos)
                    << camera << "\n" << scan.document;
            }
        }
        // Only the first scan must list this camera, as it was found before the stop. The rescan
        // starts against a silent daemon and is held to the UDP cameras alone.
        EXPECT_NE(scans[0].document.find("<Axis "), std::string::npos) << scans[0].document;
        EXPECT_LE(gap, std::chrono::seconds(25)) << log.Dump();
        EXPECT_FALSE(controller.port->discovering);
        EXPECT_EQ(log.CountContaining("the mDNS daemon is not answering"), 0u) << log.Dump();
    });
}

}  // namespace
