// A camera at its factory address, outside the subnet of the PoE adapter it is plugged into,
// is moved into that subnet, verified by a rescan and added to the host's configuration. The
// server and the camera live in namespaces of the test's own: the camera's discovery replies
// come from the camera simulator, its HTTP interface is a scripted peer, and the ARP entry and
// host route are the kernel's. The manager's loop runs in the test process on the fake clock,
// which moves on whenever nothing is ready.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "ipchange/http_ip_change_request.h"
#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "netcfg/os_object_factory.h"
#include "plugin/clock.h"
#include "plugin/host_messages.h"
#include "portevents/port_events.h"
#include "support/camera_simulator.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"
#include "test_host.h"
#include "util/loop_waiter.h"
#include "util/xml_parse.h"

namespace {

using S = ktCamDetect::PortEvents;

const char* const kAdapterMac = "02-00-00-00-00-0A";
const char* const kCameraMac = "00:1A:07:3C:4D:5E";
const char* const kCameraMacText = "00-1A-07-3C-4D-5E";
const char* const kFactoryIp = "203.0.113.7";
const char* const kNewIp = "192.0.2.2";
const char* const kPassword = "Cam-Secret-1";

std::atomic<uint32_t> g_now{0};
uint32_t FakeNow()
{
    return g_now.load();
}

// Waits a little for the network; when nothing became ready, the fake clock moves on.
class FakeClockWaiter : public quillon::LoopWaiter {
public:
    int Select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval*) override
    {
        timeval shortWait{0, 20000};
        const int ready = ::select(nfds, read, write, except, &shortWait);
        if (ready == 0) {
            g_now += 500;
        }
        return ready;
    }
    void Sleep(unsigned milliseconds) override { g_now += milliseconds; }
};

// The host: every log line, every configuration document and every status report.
class Host {
public:
    Host() : previous_(StoredHostCallback())
    {
        Current() = this;
        StoreHostCallback(&Callback);
    }
    ~Host()
    {
        StoreHostCallback(previous_);
        Current() = nullptr;
    }

    std::vector<int> Statuses() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> Configs() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return configs_;
    }
    std::size_t Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), text));
    }
    bool Mentions(const std::string& part) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string Dump() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) {
            text += line + "\n";
        }
        return text;
    }

private:
    static Host*& Current()
    {
        static Host* current = nullptr;
        return current;
    }

    static int Callback(HostMessage* message, int)
    {
        Host* host = Current();
        if (host == nullptr) {
            return 0;
        }
        const std::string payload =
            message->payload != nullptr
                ? std::string(static_cast<const char*>(message->payload), message->payloadLength)
                : std::string();
        std::lock_guard<std::mutex> lock(host->mutex_);
        if (message->command == HostCmdLog && message->type == HostTypeLogText) {
            host->lines_.push_back(payload);
        } else if (message->command == HostCmdConfig) {
            host->configs_.push_back(payload);
        } else if (message->command == HostCmdDetection &&
                   payload.find("<IPAddressing") != std::string::npos) {
            TiXmlDocument document;
            if (quillon::ParseXml(document, payload)) {
                const TiXmlElement* device = TiXmlHandle(&document)
                                                 .FirstChild("Corvan")
                                                 .FirstChild("IPAddressing")
                                                 .FirstChild("Devices")
                                                 .FirstChild("Device")
                                                 .ToElement();
                int status = 99;
                if (device != nullptr && device->QueryIntAttribute("Status", &status) == TIXML_SUCCESS) {
                    host->statuses_.push_back(status);
                }
            }
        }
        return 0;
    }

    HostCallback previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> configs_;
    std::vector<int> statuses_;
};

std::string Ok(const std::string& body = "")
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

qtest::PeerScript Answer(const std::string& bytes)
{
    return {qtest::ReadRequest(), qtest::Send(bytes), qtest::CloseConnection()};
}

// The server's network, the Arecont driver with its default login, and the PoE switch whose
// port 1:2 the adapter feeds. devices: more "Device" elements of the Arecont driver;
// adapters: more "Adapter" elements.
std::string ServerConfig(const std::string& devices, const std::string& adapters = "")
{
    return std::string("<Corvan><Servers><Server><Network><Adapter IPAddress=\"192.0.2.1\" "
                       "Connected=\"1\" MACAddress=\"") +
           kAdapterMac +
           "\" Netmask=\"255.255.255.0\" IsDHCP=\"0\" DisplayName=\"srv0\" Index=\"" +
           std::to_string(if_nametoindex("srv0")) + "\"/>" + adapters +
           "</Network></Server></Servers>"
           "<IPAddressing ID=\"1\" RescanDelay=\"5\" AutoAdd=\"1\"/>"
           "<Devices ID=\"1572864\" Description=\"Arecont\" MaxDevices=\"16\" DefaultPort=\"80\" "
           "DefaultUsername=\"admin\" DefaultPassword=\"" +
           kPassword + "\">" + devices +
           "</Devices>"
           "<Devices ID=\"4653056\" Description=\"PoE switch\" MaxDevices=\"4\">"
           "<Device Number=\"1\" Enabled=\"1\"><PoE><Port Number=\"2\" MACAddress=\"" +
           kAdapterMac + "\"/></PoE></Device></Devices></Corvan>";
}

void Configure(IPAddrMgr& manager, const std::string& devices)
{
    TiXmlDocument document;
    ASSERT_TRUE(quillon::ParseXml(document, ServerConfig(devices)));
    manager.OnServerConfig(document);
}

// What one run of the re-addressing saw.
struct Outcome {
    std::vector<int> statuses;
    std::vector<std::string> configs;
    std::vector<std::string> requests;
    std::vector<std::string> addresses;
    // Fake seconds from the end of the scan to the camera's first HTTP request.
    double firstRequestAfter = -1;
    double tablesGoneAt = -1;
    bool idleAtEnd = false;
    std::string log;
    bool passwordLogged = false;
    std::size_t secondRequests = 0;
    std::size_t rescanIgnored = 0;
};

class ReAddressing : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!qtest::TestNetwork::Available(&why)) {
            QTEST_LACKING("network namespaces unavailable: " << why);
        }
        server_ = network_.AddNamespace("server");
        camera_ = network_.AddNamespace("camera");
        // The camera's interface carries its own MAC; its new address is already on its
        // loopback, so that the steps sent there after the switch reach the same peer.
        network_.Link(server_, "srv0", "192.0.2.1/24", camera_, "cam0", std::string(kFactoryIp) + "/24");
        ASSERT_EQ(network_.Exec(camera_, std::string("ip link set cam0 address ") + kCameraMac +
                                             " && ip addr add " + kNewIp + "/32 dev lo"),
                  0);
        for (const auto& ns : {server_, camera_}) {
            network_.Exec(ns, "sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0");
        }
        // Replies towards the server leave from the factory address until the camera moves.
        ASSERT_EQ(network_.Exec(camera_, std::string("ip route add 192.0.2.0/24 dev cam0 src ") + kFactoryIp), 0);
        simulator_ = std::make_unique<qtest::CameraSimulator>(
            network_, camera_,
            std::vector<std::string>{"--vendor", "arecont", "--name", "dock", "--mac", kCameraMac,
                                     "--device", "cam0"});
    }

    // The camera takes its new address: its replies come from there from now on.
    void CameraMoves()
    {
        network_.Exec(camera_, std::string("ip route replace 192.0.2.0/24 dev cam0 src ") + kNewIp);
    }

    std::string ServerTables()
    {
        std::string neigh;
        std::string route;
        network_.Exec(server_, "ip neigh show", &neigh);
        network_.Exec(server_, "ip route show", &route);
        return neigh + route;
    }

    // Runs the whole re-addressing; afterMove: the camera answers at its new address once it
    // has accepted the change, or it is never heard of again.
    Outcome ReAddress(bool cameraShowsUp, bool rescanAfterConfig)
    {
        Outcome run;
        std::unique_ptr<qtest::ScriptedHttpPeer> peer;
        g_now = 5000000;
        const uint32_t base = g_now;
        network_.RunIn(camera_, [&] {
            peer = std::make_unique<qtest::ScriptedHttpPeer>(
                std::vector<qtest::PeerScript>{Answer(Ok("model=AV1\r\nnetopt=7\r\n")), Answer(Ok()),
                                               Answer(Ok()), Answer(Ok()), Answer(Ok())},
                &FakeNow, base, "0.0.0.0");
        });
        network_.RunIn(server_, [&] { Drive(run, *peer, cameraShowsUp, rescanAfterConfig); });
        run.requests = peer->Requests();
        run.addresses = peer->ConnectionAddresses();
        peer.reset();
        return run;
    }

    void Drive(Outcome& run, qtest::ScriptedHttpPeer& peer, bool cameraShowsUp, bool rescanAfterConfig)
    {
        qtest::TemporaryDirectory directory("readdress");
        qtest::ScopedWorkingDirectory inside(directory.Path());
        Host host;
        SetTickSource(&FakeNow);
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(nullptr);
        Adapters().clear();
        FakeClockWaiter waiter;
        {
            IPAddrMgr manager;
            manager.SetLoopWaiter(&waiter);
            Configure(manager, "");
            auto controller = std::dynamic_pointer_cast<S>(manager.portsByMac[kAdapterMac]);
            ASSERT_NE(controller, nullptr);
            S& port = *controller;
            auto until = [&](const std::function<bool()>& done, uint32_t limitMs) {
                const uint32_t start = g_now;
                while (!done() && g_now - start < limitMs) {
                    manager.Poll();
                    AdjustRequests(port, peer);
                }
                return done();
            };
            // The start-up scan has no pending port; then the client asks for a scan.
            ASSERT_TRUE(until([&] { return port.InState(S::StateIdle); }, 60000)) << host.Dump();
            port.OnClientRequestedDiscovery();
            uint32_t scanEnd = 0;
            bool moved = false;
            const bool ended = until(
                [&] {
                    if (scanEnd == 0 && !port.ipChangeRequests.empty()) {
                        scanEnd = g_now;
                    }
                    if (run.firstRequestAfter < 0 && !peer.Requests().empty()) {
                        run.firstRequestAfter = (g_now - scanEnd) / 1000.0;
                    }
                    const auto statuses = host.Statuses();
                    if (!moved && !statuses.empty() && statuses.back() == ktCamDetect::IpChangeAccepted) {
                        moved = true;
                        if (run.tablesGoneAt < 0 &&
                            ServerTables().find(kFactoryIp) == std::string::npos) {
                            run.tablesGoneAt = (g_now - scanEnd) / 1000.0;
                        }
                        if (cameraShowsUp) {
                            CameraMoves();
                        } else {
                            simulator_.reset();
                        }
                    }
                    return scanEnd != 0 && port.InState(S::StateIdle);
                },
                900000);
            EXPECT_TRUE(ended) << host.Dump();
            run.idleAtEnd = port.InState(S::StateIdle);
            run.statuses = host.Statuses();
            run.configs = host.Configs();
            if (rescanAfterConfig) {
                // The host lists the moved camera, then asks for a scan again.
                Configure(manager, std::string("<Device Number=\"1\" Serial=\"") + kCameraMacText +
                                       "\" ipAddress=\"" + kNewIp +
                                       "\" Port=\"80\" Enabled=\"1\" username=\"admin\" password=\"" +
                                       kPassword + "\"/>");
                port.OnClientRequestedDiscovery();
                until([&] { return port.InState(S::StateIdle); }, 120000);
                run.rescanIgnored = host.Count(
                    std::string("Camera ") + kCameraMacText +
                    " on port 1:2 with address 192.0.2.2 is existing and enabled: ignoring discovery "
                    "result and stopping scan");
                run.secondRequests = port.ipChangeRequests.size();
            }
        }
        SetTickSource(nullptr);
        Adapters().clear();
        run.log = host.Dump();
        run.passwordLogged = host.Mentions(kPassword);
    }

    // The camera's HTTP interface listens on the peer's port, not on 80.
    static void AdjustRequests(S& port, qtest::ScriptedHttpPeer& peer)
    {
        for (const auto& entry : port.ipChangeRequests) {
            for (const auto& request : entry.second) {
                using Request = ktCamDetect::HttpIpChangeRequest<CNameValueResponse>;
                if (auto* http = dynamic_cast<Request*>(request.get())) {
                    http->port = peer.Port();
                }
            }
        }
    }

    qtest::TestNetwork network_;
    std::string server_;
    std::string camera_;
    std::unique_ptr<qtest::CameraSimulator> simulator_;
};

TEST_F(ReAddressing, FactoryCameraIsMovedVerifiedAndAdded)
{
    const Outcome run = ReAddress(true, true);

    // ReAddress, tables, the exchange, acceptance, the wait, verification at the new address.
    EXPECT_EQ(run.statuses, (std::vector<int>{3, 1, 0})) << run.log;
    ASSERT_EQ(run.requests.size(), 5u) << run.log;
    EXPECT_EQ(run.requests[0].substr(0, 30), "GET /get?netopt=test HTTP/1.0\r");
    EXPECT_EQ(run.requests[2].substr(0, 31), "GET /set?ip=192.0.2.2 HTTP/1.0\r");
    EXPECT_EQ(run.addresses,
              (std::vector<std::string>{kFactoryIp, kFactoryIp, kFactoryIp, kNewIp, kNewIp}));
    EXPECT_GE(run.firstRequestAfter, 0.0);
    EXPECT_LE(run.firstRequestAfter, 5.0) << run.log;
    EXPECT_NE(run.log.find("00-1A-07-3C-4D-5E: ARP table setup successful"), std::string::npos);
    EXPECT_NE(run.log.find("00-1A-07-3C-4D-5E: Has now been detected with IP address 192.0.2.2"),
              std::string::npos)
        << run.log;
    EXPECT_TRUE(run.idleAtEnd);
    // The addition document of the moved camera.
    bool added = false;
    for (const std::string& config : run.configs) {
        added = added || (config.find("<Devices ID=\"1572864\"><Device Number=\"1\" ipAddress=\"192.0.2.2\"") !=
                              std::string::npos &&
                          config.find("Serial=\"00-1A-07-3C-4D-5E\"") != std::string::npos);
    }
    EXPECT_TRUE(added) << testing::PrintToString(run.configs);
    // The kernel entries went with the acceptance, and nothing of the plug-in's is left.
    EXPECT_GE(run.tablesGoneAt, 0.0);
    EXPECT_EQ(ServerTables().find(kFactoryIp), std::string::npos) << ServerTables();
    // Once listed, the camera is left alone.
    EXPECT_EQ(run.rescanIgnored, 1u) << run.log;
    EXPECT_EQ(run.secondRequests, 0u);
    EXPECT_FALSE(run.passwordLogged);
}

TEST_F(ReAddressing, CameraThatNeverShowsUpEndsInNotFound)
{
    const Outcome run = ReAddress(false, false);

    EXPECT_EQ(run.statuses, (std::vector<int>{3, 1, -12})) << run.log;
    EXPECT_NE(run.log.find("Port events 02-00-00-00-00-0A. Could not find camera 00-1A-07-3C-4D-5E "
                           "on the scan to verify IP change"),
              std::string::npos)
        << run.log;
    EXPECT_TRUE(run.idleAtEnd);
    EXPECT_EQ(ServerTables().find(kFactoryIp), std::string::npos) << ServerTables();
}

const char* const kSecondAdapterMac = "02-00-00-00-00-0B";

// The host's request to move one camera, as an "IPAddressing" document.
std::string AddressingRequest(const std::string& nic, const std::string& mac,
                              const std::string& ipFrom, const std::string& ipTo)
{
    return "<Corvan><IPAddressing ID=\"1\" RescanDelay=\"5\" AutoAdd=\"1\"><Devices ID=\"1572864\" "
           "NIC=\"" + nic + "\" Netmask=\"255.255.255.0\"><Device MAC=\"" + mac + "\" IpFrom=\"" +
           ipFrom + "\" IpTo=\"" + ipTo + "\" username=\"admin\" password=\"" + kPassword +
           "\"/></Devices></IPAddressing></Corvan>";
}

// The statuses the library reported for the camera, in order.
std::vector<int> ReportedStatuses(const qtest::TestHost& host, const std::string& mac)
{
    const std::regex status("<Device MAC=\"" + mac + "\" Status=\"(-?[0-9]+)\"");
    std::vector<int> statuses;
    for (const std::string& document : host.Documents(HostCmdDetection)) {
        std::smatch match;
        if (std::regex_search(document, match, status)) {
            statuses.push_back(std::stoi(match[1].str()));
        }
    }
    return statuses;
}

std::size_t LinesWith(const qtest::TestHost& host, const std::string& part)
{
    std::size_t count = 0;
    for (const std::string& line : host.LogLines()) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The real library under the test host, on the real clock: the host files the camera's
// request again while its exchange runs. The request starts over and ends verified, the port
// returns to Idle and takes the host's rescan, and the second adapter's addressing, held back
// meanwhile, runs; unloading leaves no ARP entry or route.
TEST_F(ReAddressing, RequestFiledAgainUnderTheLibraryEndsVerified)
{
    using namespace std::chrono_literals;
    const std::string far = network_.AddNamespace("far");
    network_.Link(server_, "srv1", "198.51.100.1/24", far, "far0", "198.51.100.254/24");
    ASSERT_EQ(network_.Exec(server_, "ip link set srv1 address 02:00:00:00:00:0b"), 0);
    // The camera holds the first exchange until it is let go; then it answers every step.
    std::atomic<uint32_t> letGo{0};
    std::unique_ptr<qtest::ScriptedHttpPeer> peer;
    network_.RunIn(camera_, [&] {
        peer = std::make_unique<qtest::ScriptedHttpPeer>(
            std::vector<qtest::PeerScript>{
                {qtest::ReadRequest(), qtest::WaitUntil(1), qtest::CloseConnection()},
                Answer(Ok("model=AV1\r\nnetopt=7\r\n")), Answer(Ok()), Answer(Ok()), Answer(Ok()),
                Answer(Ok())},
            [&] { return letGo.load(); }, 0, "0.0.0.0", 80);
    });
    std::vector<int> statuses;
    std::vector<int> secondStatuses;
    std::string log;
    network_.RunIn(server_, [&] {
        qtest::TemporaryDirectory directory("refiled");
        qtest::ScopedWorkingDirectory inside(directory.Path());
        qtest::TestHost host;
        ASSERT_TRUE(host.Open()) << host.Error();
        ASSERT_EQ(host.CallLoad(), 0);
        host.CallOpen();
        host.StartRead();
        const auto dump = [&] {
            std::string text;
            for (const std::string& line : host.LogLines()) {
                text += line + "\n";
            }
            return text;
        };
        const auto waitForLines = [&](const std::string& part, std::size_t count,
                                      std::chrono::seconds limit) {
            return host.WaitFor([&](const auto&) { return LinesWith(host, part) >= count; }, limit);
        };
        host.Ioctl(2, ServerConfig("", std::string("<Adapter IPAddress=\"198.51.100.1\" Connected=\"1\" "
                                                   "MACAddress=\"") +
                                           kSecondAdapterMac +
                                           "\" Netmask=\"255.255.255.0\" IsDHCP=\"0\" "
                                           "DisplayName=\"srv1\" Index=\"" +
                                           std::to_string(if_nametoindex("srv1")) + "\"/>"));
        ASSERT_TRUE(waitForLines(". Switching to Idle state.", 2, 90s)) << dump();

        const std::string request =
            AddressingRequest("192.0.2.1", kCameraMacText, kFactoryIp, kNewIp);
        host.Ioctl(2, request);
        ASSERT_TRUE(host.WaitFor([&](const auto&) { return peer->Requests().size() == 1; }, 20s))
            << dump();
        host.Ioctl(2, AddressingRequest("198.51.100.1", "00-00-5E-00-53-20", "198.51.100.7",
                                        "198.51.100.9"));
        // The same camera again, while its first exchange still waits for an answer.
        host.Ioctl(2, request);
        ASSERT_TRUE(host.WaitFor(
            [&](const auto&) { return ReportedStatuses(host, kCameraMacText).size() == 2; }, 20s))
            << dump();
        EXPECT_EQ(LinesWith(host, std::string(kCameraMacText) +
                                      ": Request matches a pre-existing item. Updating it to "
                                      "match the new parameters"),
                  1u);
        letGo = 1000;
        peer->ClockMoved();
        ASSERT_TRUE(host.WaitFor(
            [&](const auto&) {
                const auto reported = ReportedStatuses(host, kCameraMacText);
                return !reported.empty() && reported.back() == ktCamDetect::IpChangeAccepted;
            },
            60s))
            << dump();
        CameraMoves();
        const std::string idle = std::string("Port events ") + kAdapterMac + ". Switching to Idle state.";
        ASSERT_TRUE(waitForLines(idle, 2, 120s)) << dump();

        // The port takes the host's next command.
        host.Write("<Corvan><Quillon ID=\"1507328\"><Rescan Alarm=\"1\"/></Quillon></Corvan>", 0x10000);
        EXPECT_TRUE(waitForLines(std::string("Command module. Discovering cameras on MAC ") + kAdapterMac,
                                 2, 10s))
            << dump();
        EXPECT_TRUE(host.CloseAndJoin(10s));
        statuses = ReportedStatuses(host, kCameraMacText);
        secondStatuses = ReportedStatuses(host, "00-00-5E-00-53-20");
        log = dump();
        host.CallUnload();
    });
    EXPECT_EQ(statuses, (std::vector<int>{3, 3, 1, 0})) << log;
    // Held back while the first adapter addressed, not for good.
    ASSERT_FALSE(secondStatuses.empty()) << log;
    EXPECT_EQ(secondStatuses.front(), ktCamDetect::IpChangeRunning);
    EXPECT_NE(log.find(std::string("Command module. Addressing cameras on MAC ") + kSecondAdapterMac),
              std::string::npos);
    EXPECT_EQ(log.find(std::string("AddressingInprogress State. Unexpected event. Client requested "
                                   "discovery on MAC ") +
                       kAdapterMac),
              std::string::npos)
        << log;
    const std::vector<std::string> requests = peer->Requests();
    ASSERT_EQ(requests.size(), 6u) << log;
    EXPECT_EQ(requests[1].substr(0, 30), "GET /get?netopt=test HTTP/1.0\r");
    EXPECT_EQ(requests[3].substr(0, 31), "GET /set?ip=192.0.2.2 HTTP/1.0\r");
    peer.reset();
    const std::string tables = ServerTables();
    EXPECT_EQ(tables.find(kFactoryIp), std::string::npos) << tables;
    EXPECT_EQ(tables.find("198.51.100.7"), std::string::npos) << tables;
}

}  // namespace
