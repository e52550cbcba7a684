// The re-addressing of a port's cameras as the controller drives it: what the end of a scan
// files and starts, the network tables, the wait and the verification window on the fake
// clock, and the abort.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis_test_support.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "util/loop_waiter.h"

namespace {

using porttest::AnalysisTest;
using porttest::ArpCall;
using porttest::FileStillRequest;
using porttest::kAdapter;
using porttest::kAxis;
using porttest::kCamera;
using porttest::kHere;
using porttest::kOther;
using porttest::kThere;
using porttest::Now;
using porttest::QueueText;
using porttest::StillRequest;
using S = ktCamDetect::PortEvents;

const char* const kFactoryIp = "203.0.113.7";

std::vector<std::string> CallsText(const std::vector<ArpCall>& calls)
{
    std::vector<std::string> text;
    for (const ArpCall& call : calls) {
        text.push_back(call.operation + " " + call.ip + " " + call.mac);
    }
    return text;
}

class AddressingTest : public AnalysisTest {
protected:
    // A dedicated PoE adapter whose port 1:2 is pending, scanning on behalf of a client.
    std::shared_ptr<S> ScanningPort()
    {
        AddAxisPlugin(manager);
        std::shared_ptr<S> port = MakePort(kAdapter, 1);
        port->mode = ktCamDetect::PoeDedicated;
        port->AddAdapterPort(kHere);
        port->AddPendingPort(kHere);
        port->currentState = port->states[S::StateIdle];
        port->commands.Append(std::make_shared<ktCamDetect::DiscoverCameras>(
            &manager, port.get(), ktCamDetect::TriggerClientRequestedDiscovery));
        port->commands.CompleteCurrent();
        return port;
    }

    static void Found(S& port, const std::string& mac, const std::string& ip)
    {
        CameraRecord camera = Camera(mac, ip);
        port.detectors[0]->results[mac] = camera;
    }

    static std::shared_ptr<ktCamDetect::IpChangeRequest> OnlyRequest(S& port)
    {
        if (port.ipChangeRequests.size() != 1 || port.ipChangeRequests.begin()->second.size() != 1) {
            return nullptr;
        }
        return port.ipChangeRequests.begin()->second.front();
    }
};

// A camera at its factory address is moved at once: the request is filed and started within
// the same pass, not behind rescans of the port it is on.
TEST_F(AddressingTest, ScanEndFilesTheRequestAndStartsIt)
{
    std::shared_ptr<S> port = ScanningPort();
    // What an earlier pass left running is dropped with its kernel entries.
    std::shared_ptr<StillRequest> earlier =
        FileStillRequest(*port, "203.0.113.9", kOther, ktCamDetect::IpChangeRunning);
    ASSERT_TRUE(earlier->SetUpNetworkTables());
    Found(*port, kCamera, kFactoryIp);
    factory.calls.clear();
    log.Clear();

    port->StopDiscovery(false);

    EXPECT_EQ(log.Count(25, "Camera 00-00-5E-00-53-10 on port 1:2 with address 203.0.113.7 is on "
                            "wrong subnet. Updateing camera network settings"),
              2u)
        << log.Dump();
    EXPECT_EQ(log.Count(25, "Port events. Addressing newly discovered camera on MAC 02-00-00-00-00-0A. "
                            "Camera IP 203.0.113.7, MAC 00-00-5E-00-53-10, Target IP 192.0.2.2, Mask "
                            "255.255.255.0, Gateway 0.0.0.0, DNS 0.0.0.0"),
              1u)
        << log.Dump();
    EXPECT_EQ(CallsText(factory.calls),
              (std::vector<std::string>{"SetArp 203.0.113.7 00-00-5E-00-53-10",
                                        "DeleteArp 203.0.113.9 00-00-5E-00-53-20",
                                        "SetArp 203.0.113.7 00005E005310", "CreateRoute 203.0.113.7 "}));
    EXPECT_TRUE(port->InState(S::StateAddressingInprogress));
    EXPECT_EQ(QueueText(*port), std::vector<std::string>{"AddressCameras(4)"});
    const auto request = OnlyRequest(*port);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->status, ktCamDetect::IpChangeRunning);
    EXPECT_EQ(request->ipTo, "192.0.2.2");
    EXPECT_EQ(request->username, "root");
    EXPECT_TRUE(std::filesystem::exists("QuillonPI.xml"));

    // A controller that goes in the middle of it leaves nothing in the kernel.
    factory.calls.clear();
    port.reset();
    manager.portsByMac.clear();
    EXPECT_EQ(CallsText(factory.calls),
              std::vector<std::string>{"DeleteArp 203.0.113.7 00-00-5E-00-53-10"});
}

// A pending port without a camera still makes the port scan again before the addressing.
TEST_F(AddressingTest, AnEmptyPendingPortStillScansFirst)
{
    std::shared_ptr<S> port = ScanningPort();
    port->AddAdapterPort(kThere);
    port->AddPendingPort(kThere);
    Found(*port, kCamera, kFactoryIp);

    port->StopDiscovery(false);

    EXPECT_TRUE(port->InState(S::StateDiscoveryInprogress));
    EXPECT_EQ(QueueText(*port),
              (std::vector<std::string>{"DiscoverCameras(4)", "AddressCameras(4)"}));
    // The rescan files the request again; one addressing command still serves it.
    port->StopDiscovery(false);
    EXPECT_EQ(QueueText(*port),
              (std::vector<std::string>{"DiscoverCameras(4)", "AddressCameras(4)"}));
    ASSERT_NE(OnlyRequest(*port), nullptr);
    EXPECT_EQ(OnlyRequest(*port)->status, ktCamDetect::IpChangeReady);
}

// A reply can claim any address; the server's own never get an ARP entry from one.
TEST_F(AddressingTest, RepliesAtTheServersAddressesSetNoArpEntry)
{
    AdapterInfo second;
    second.ipAddress = quillon::ipaddress(198, 51, 100, 1);
    second.netmask = quillon::ipaddress(255, 255, 255, 0);
    second.gateway = quillon::ipaddress(198, 51, 100, 254);
    second.dns1 = quillon::ipaddress(198, 51, 100, 53);
    Adapters()["02-00-00-00-00-0B"] = second;
    Adapters()[kAdapter].gateway = quillon::ipaddress(192, 0, 2, 254);
    const char* const refused[] = {"192.0.2.1",     "192.0.2.254",    "198.51.100.1",
                                   "198.51.100.254", "198.51.100.53", "0.0.0.0",
                                   "127.0.0.1",     "255.255.255.255", "224.0.0.251",
                                   "192.0.2.255",   "198.51.100.255"};
    for (const char* ip : refused) {
        SCOPED_TRACE(ip);
        std::shared_ptr<S> port = ScanningPort();
        Found(*port, kCamera, ip);
        factory.calls.clear();
        port->StopDiscovery(false);
        EXPECT_TRUE(factory.calls.empty()) << testing::PrintToString(CallsText(factory.calls));
        EXPECT_TRUE(port->ipChangeRequests.empty());
    }
    std::shared_ptr<S> port = ScanningPort();
    Found(*port, kCamera, "192.0.2.77");
    factory.calls.clear();
    port->StopDiscovery(false);
    EXPECT_EQ(CallsText(factory.calls),
              std::vector<std::string>{"SetArp 192.0.2.77 00-00-5E-00-53-10"});
}

// Cameras that share a factory address answer to one ARP entry at a time: the second is not
// set up while the first still runs.
TEST_F(AddressingTest, CamerasAtOneAddressRunOneAfterTheOther)
{
    std::shared_ptr<S> port = MakePort(kAdapter);
    port->currentState = port->states[S::StateAddressingInprogress];
    auto running = std::make_shared<ktCamDetect::AddressCameras>(
        &manager, port.get(), ktCamDetect::TriggerClientRequestedAddressing);
    running->status = ktCamDetect::Executing;
    port->commands.Append(running);
    auto first = FileStillRequest(*port, kFactoryIp, kCamera, ktCamDetect::IpChangeReady);
    auto second = FileStillRequest(*port, kFactoryIp, kOther, ktCamDetect::IpChangeReady);

    port->ProcessIpChangeRequests();
    EXPECT_EQ(first->status, ktCamDetect::IpChangeRunning);
    EXPECT_EQ(second->status, ktCamDetect::IpChangeReady);
    port->ProcessIpChangeRequests();
    EXPECT_EQ(second->status, ktCamDetect::IpChangeReady);
    EXPECT_EQ(CallsText(factory.calls),
              (std::vector<std::string>{"SetArp 203.0.113.7 00005E005310", "CreateRoute 203.0.113.7 "}));

    first->SetStatus(ktCamDetect::IpChangeAccepted, std::string());
    factory.calls.clear();
    port->ProcessIpChangeRequests();
    EXPECT_EQ(second->status, ktCamDetect::IpChangeRunning);
    EXPECT_EQ(CallsText(factory.calls),
              (std::vector<std::string>{"SetArp 203.0.113.7 00005E005320", "CreateRoute 203.0.113.7 "}));
    EXPECT_EQ(port->toVerify.count(kCamera), 1u);

    // The second fails; the first, accepted in an earlier run, still gets its wait.
    second->SetStatus(ktCamDetect::IpChangeSocketError, std::string());
    port->ProcessIpChangeRequests();
    EXPECT_TRUE(port->InState(S::StatePostAddressingWaitPeriod));
    EXPECT_TRUE(port->waiting);
}

// A route the kernel refuses gives -9, and the ARP entry set before it goes again.
TEST_F(AddressingTest, RefusedRouteRemovesTheArpEntry)
{
    std::shared_ptr<S> port = MakePort(kAdapter);
    port->currentState = port->states[S::StateAddressingInprogress];
    port->commands.Append(std::make_shared<ktCamDetect::AddressCameras>(
        &manager, port.get(), ktCamDetect::TriggerClientRequestedAddressing));
    port->commands.Front()->status = ktCamDetect::Executing;
    auto request = FileStillRequest(*port, kFactoryIp, kCamera, ktCamDetect::IpChangeReady);
    factory.routesFail = true;

    port->ProcessIpChangeRequests();

    EXPECT_EQ(request->status, ktCamDetect::IpChangeTablesFailed);
    EXPECT_EQ(CallsText(factory.calls),
              (std::vector<std::string>{"SetArp 203.0.113.7 00005E005310", "CreateRoute 203.0.113.7 ",
                                        "DeleteArp 203.0.113.7 00-00-5E-00-53-10"}));
    EXPECT_EQ(log.Count(75, "00-00-5E-00-53-10: ARP or Route table setup failed"), 1u);
    // Nothing else to do: the port is idle again.
    EXPECT_TRUE(port->InState(S::StateIdle));
}

// Only a request that waits for its turn or runs keeps the 20-s rule from ending a scan.
TEST_F(AddressingTest, OnlyAnActiveRequestHoldsBackTheScanEnd)
{
    struct Case {
        int status;
        bool holds;
    };
    const Case cases[] = {{2, true}, {3, true}, {1, false}, {0, false}, {-6, false}, {-13, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::shared_ptr<S> port = MakePort(kAdapter);
        port->currentState = port->states[S::StateIdle];
        port->OnClientRequestedDiscovery();
        FileStillRequest(*port, kFactoryIp, kCamera, c.status);
        const uint32_t start = Now();
        RunUntil(*port, start, 21000);
        EXPECT_EQ(port->discovering, c.holds);
    }
}

// The wait and the verification scan take turns within one 300-s window; once a scan ends
// after it, the unseen camera gets -12 and the port goes back to Idle.
TEST_F(AddressingTest, UnseenCameraEndsWithNotFoundAfterTheWindow)
{
    manager.rescanDelay = 20;
    std::shared_ptr<S> port = MakePort(kAdapter);
    port->mode = ktCamDetect::PoeDedicated;
    port->currentState = port->states[S::StateDiscoveryInprogress];
    port->commands.Append(std::make_shared<ktCamDetect::AddressCameras>(
        &manager, port.get(), ktCamDetect::TriggerCablePluggedIn));
    auto request = FileStillRequest(*port, kFactoryIp, kCamera, ktCamDetect::IpChangeAccepted);
    request->ipTo = "192.0.2.2";
    port->commands.CompleteCurrent();
    ASSERT_TRUE(port->InState(S::StatePostAddressingWaitPeriod));
    const uint32_t start = Now();

    RunUntil(*port, start, 300000);
    EXPECT_NE(port->currentState, port->states[S::StateIdle]);
    EXPECT_EQ(request->status, ktCamDetect::IpChangeAccepted);
    EXPECT_GE(log.Count(25, "Command module. Address verification for cameras on MAC 02-00-00-00-00-0A"), 7u);

    RunUntil(*port, start, 341000);
    EXPECT_EQ(request->status, ktCamDetect::IpChangeNotFound);
    EXPECT_EQ(log.Count(75, "Port events 02-00-00-00-00-0A. Could not find camera 00-00-5E-00-53-10 "
                            "on the scan to verify IP change"),
              1u)
        << log.Dump();
    EXPECT_TRUE(port->InState(S::StateIdle));
    EXPECT_TRUE(port->commands.Empty());
}

// The detectors report the MAC normalised, whatever form the host wrote; the camera seen at
// its new address is verified and added, and the request leaves the map.
TEST_F(AddressingTest, CameraSeenAtItsNewAddressIsAdded)
{
    manager.rescanDelay = 20;
    AddAxisPlugin(manager);
    std::shared_ptr<S> port = MakePort(kAdapter, 1);
    port->mode = ktCamDetect::PoeDedicated;
    port->currentState = port->states[S::StateAddressingInprogress];
    port->commands.Append(std::make_shared<ktCamDetect::AddressCameras>(
        &manager, port.get(), ktCamDetect::TriggerClientRequestedAddressing));
    port->commands.Front()->status = ktCamDetect::Executing;
    auto request = FileStillRequest(*port, kFactoryIp, "00:00:5e:00:53:10", ktCamDetect::IpChangeAccepted);
    request->manager = &manager;
    request->pluginId = porttest::kAxis;
    request->ipTo = "192.0.2.2";
    port->ProcessIpChangeRequests();
    ASSERT_TRUE(port->waiting);
    const uint32_t start = Now();
    RunUntil(*port, start, 21000);
    ASSERT_TRUE(port->InState(S::StateAddressingVerificationInprogress));
    // One reply from the camera at its new address.
    CameraRecord seen = Camera(kCamera, "192.0.2.2");
    port->detectors[0]->results[kCamera] = seen;
    static_cast<porttest::FakeDetector&>(*port->detectors[0]).Repeat();
    RunUntil(*port, start, 45000);

    EXPECT_EQ(request->status, ktCamDetect::IpChangeVerified) << log.Dump();
    EXPECT_EQ(log.CountContaining("Successfully added new camera with device number 1. MAC "
                                  "00:00:5e:00:53:10, IP 192.0.2.2"),
              1u)
        << log.Dump();
    EXPECT_TRUE(port->ipChangeRequests.empty());
    EXPECT_TRUE(port->InState(S::StateIdle));
}

// "Not set" is not a time: a wait that starts when the clock reads 0 ends all the same.
TEST_F(AddressingTest, WaitStartingAtClockZeroEnds)
{
    manager.rescanDelay = 20;
    Now() = 0;
    std::shared_ptr<S> port = MakePort(kAdapter);
    port->currentState = port->states[S::StateAddressingInprogress];
    port->commands.Append(std::make_shared<ktCamDetect::StartPostAddressingWaitPeriod>(
        &manager, port.get(), ktCamDetect::TriggerClientRequestedAddressing));
    port->commands.Process();
    ASSERT_TRUE(port->waiting);
    EXPECT_EQ(port->waitStart, 0u);
    RunUntil(*port, 0, 20000);
    EXPECT_FALSE(port->waiting);
    EXPECT_TRUE(port->InState(S::StateAddressingVerificationInprogress));
}

// While one addressing command waits for another adapter, a second request for addressing
// queues nothing more.
TEST_F(AddressingTest, OneWaitingAddressingCommandPerPort)
{
    std::shared_ptr<S> busy = MakePort("02-00-00-00-00-01");
    std::shared_ptr<S> port = MakePort(kAdapter);
    busy->currentState = busy->states[S::StateAddressingInprogress];
    port->currentState = port->states[S::StateIdle];
    port->OnClientRequestedAddressing();
    port->OnClientRequestedAddressing();
    EXPECT_EQ(QueueText(*port), std::vector<std::string>{"AddressCameras(5)"});
    EXPECT_EQ(log.Count(25, "Idle State. Addressing already queued on MAC 02-00-00-00-00-0A"), 1u);
}

// An interrupted port aborts every unfinished request: its exchange stops before it takes
// -13, its tables go, and no waiting addressing command is left.
TEST_F(AddressingTest, AbortStopsTheExchangesAndRemovesTheTables)
{
    std::shared_ptr<S> port = MakePort(kAdapter);
    port->currentState = port->states[S::StatePostAddressingWaitPeriod];
    port->commands.Append(std::make_shared<ktCamDetect::StartPostAddressingWaitPeriod>(
        &manager, port.get(), ktCamDetect::TriggerClientRequestedAddressing));
    port->commands.Front()->status = ktCamDetect::Executing;
    port->commands.Append(std::make_shared<ktCamDetect::AddressCameras>(
        &manager, port.get(), ktCamDetect::TriggerClientRequestedAddressing));
    port->waiting = true;
    auto running = FileStillRequest(*port, kFactoryIp, kCamera, ktCamDetect::IpChangeRunning);
    ASSERT_TRUE(running->SetUpNetworkTables());
    auto verified = FileStillRequest(*port, "203.0.113.8", kOther, ktCamDetect::IpChangeVerified);
    factory.calls.clear();

    port->AbortAddressing();

    EXPECT_EQ(running->status, ktCamDetect::IpChangeAborted);
    EXPECT_EQ(running->stops, 1);
    EXPECT_EQ(verified->status, ktCamDetect::IpChangeVerified);
    EXPECT_EQ(verified->stops, 0);
    EXPECT_EQ(CallsText(factory.calls),
              std::vector<std::string>{"DeleteArp 203.0.113.7 00-00-5E-00-53-10"});
    EXPECT_EQ(QueueText(*port), std::vector<std::string>{"StartPostAddressingWaitPeriod(5)"});
    EXPECT_FALSE(port->waiting);
}

// The host's IP-addressing elements: what is filed, what is refused with -4 or -2, and the
// attributes one "Device" leaves to the next.
TEST_F(AddressingTest, HostRequestsAreFiledOrRefused)
{
    struct Case {
        const char* name;
        const char* devices;
        // "ipFrom mac ipTo" of every filed request, map order.
        std::vector<std::string> filed;
        std::vector<std::string> reports;
    };
    const std::string axis = "<Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"255.255.255.0\">";
    const Case cases[] = {
        {"Static", "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.9\" />",
         {"203.0.113.7 00-00-5E-00-53-10 192.0.2.9"}, {}},
        {"DhcpWithoutTarget", "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" DHCP=\"1\" />",
         {"203.0.113.7 00-00-5E-00-53-10 "}, {}},
        {"NextReusesTheTarget",
         "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.9\" />"
         "<Device MAC=\"00-00-5E-00-53-20\" IpFrom=\"203.0.113.8\" />",
         {"203.0.113.7 00-00-5E-00-53-10 192.0.2.9", "203.0.113.8 00-00-5E-00-53-20 192.0.2.9"}, {}},
        {"WithoutIpFromTheRestIsLeft",
         "<Device MAC=\"00-00-5E-00-53-10\" />"
         "<Device MAC=\"00-00-5E-00-53-20\" IpFrom=\"203.0.113.8\" IpTo=\"192.0.2.9\" />",
         {}, {}},
        {"DeletedByExactMac",
         "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.9\" />"
         "<Device MAC=\"00:00:5e:00:53:10\" Delete=\"1\" />"
         "<Device MAC=\"00-00-5E-00-53-10\" Delete=\"1\" />",
         {}, {}},
        {"NoTarget", "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" />", {},
         {"00-00-5E-00-53-10: Updated core with status -4"}},
        {"TargetNotAnAddress",
         "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.300\" />", {},
         {"00-00-5E-00-53-10: Updated core with status -4"}},
        {"TargetWithParameters",
         "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.9&amp;dhcp=1\" />",
         {}, {"00-00-5E-00-53-10: Updated core with status -4"}},
        {"PasswordHoldingANul",
         "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.9\" "
         "username=\"admin\" password=\"ab&#0;cd\" />",
         {}, {"00-00-5E-00-53-10: Updated core with status -4"}},
        {"UserNameHoldingANul",
         "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.9\" "
         "username=\"u&#0;x\" password=\"pw\" />",
         {}, {"00-00-5E-00-53-10: Updated core with status -4"}},
        {"CameraNotAnAddress",
         "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"camera.example\" IpTo=\"192.0.2.9\" />", {},
         {"00-00-5E-00-53-10: Updated core with status -4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<S> port = MakePort(kAdapter);
        TiXmlDocument document;
        ASSERT_TRUE(quillon::ParseXml(document, axis + c.devices + "</Devices>"));
        ktCamDetect::IpChangeParams params;
        params.nic = "192.0.2.1";
        params.netmask = "255.255.255.0";
        log.Clear();
        port->ProcessIpAddressingRequest(*document.RootElement(), porttest::kAxis, params);
        std::vector<std::string> filed;
        for (const auto& entry : port->ipChangeRequests) {
            for (const auto& request : entry.second) {
                filed.push_back(request->ipFrom + " " + request->mac + " " + request->ipTo);
                EXPECT_EQ(request->status, ktCamDetect::IpChangeReady);
            }
        }
        EXPECT_EQ(filed, c.filed);
        for (const std::string& report : c.reports) {
            EXPECT_EQ(log.Count(25, report), 1u) << log.Dump();
        }
        if (c.reports.empty()) {
            EXPECT_EQ(log.CountContaining("Updated core with status"), 0u) << log.Dump();
        }
    }

    // A driver without a request class.
    std::shared_ptr<S> port = MakePort(kAdapter);
    TiXmlDocument document;
    ASSERT_TRUE(quillon::ParseXml(document, "<Devices><Device MAC=\"00-00-5E-00-53-10\" "
                                            "IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.9\" /></Devices>"));
    ktCamDetect::IpChangeParams params;
    params.nic = "192.0.2.1";
    log.Clear();
    port->ProcessIpAddressingRequest(*document.RootElement(), 0x260000, params);
    EXPECT_TRUE(port->ipChangeRequests.empty());
    EXPECT_EQ(log.Count(75, "00-00-5E-00-53-10: IP change requested for a unsupported camera"), 1u);
    EXPECT_EQ(log.Count(25, "00-00-5E-00-53-10: Updated core with status -2"), 1u);
}

// Every filed request of the port is written into the settings, in map order.
TEST_F(AddressingTest, PendingRequestsGoIntoTheSettings)
{
    std::shared_ptr<S> port = MakePort(kAdapter);
    TiXmlDocument document;
    ASSERT_TRUE(quillon::ParseXml(
        document, "<Devices><Device MAC=\"00-00-5E-00-53-20\" IpFrom=\"203.0.113.8\" IpTo=\"192.0.2.9\" "
                  "username=\"admin\" password=\"pw\" />"
                  "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" /></Devices>"));
    ktCamDetect::IpChangeParams params;
    params.nic = "192.0.2.1";
    port->ProcessIpAddressingRequest(*document.RootElement(), porttest::kAxis, params);
    TiXmlElement addressing("IPAddressing");
    port->WriteIpChangeRequests(addressing);
    EXPECT_EQ(PrintXmlCompact(addressing),
              "<IPAddressing><Devices ID=\"458752\" NIC=\"192.0.2.1\" Netmask=\"\" Gateway=\"\" DNS1=\"\">"
              "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" username=\"admin\" password=\"pw\" "
              "DHCP=\"0\" IpTo=\"192.0.2.9\" />"
              "<Device MAC=\"00-00-5E-00-53-20\" IpFrom=\"203.0.113.8\" username=\"admin\" password=\"pw\" "
              "DHCP=\"0\" IpTo=\"192.0.2.9\" /></Devices></IPAddressing>");
}

// The manager's loop on the fake clock against one camera's HTTP interface: select() waits
// a little for the sockets, and when nothing became ready while the camera waits for the
// clock, the clock moves on a second.
class CameraClockWaiter : public quillon::LoopWaiter {
public:
    explicit CameraClockWaiter(std::atomic<uint32_t>& cameraNow) : cameraNow_(cameraNow) {}
    void Watch(qtest::ScriptedHttpPeer* camera) { camera_ = camera; }

    int Select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval*) override
    {
        timeval shortWait{0, 20000};
        const int ready = ::select(nfds, read, write, except, &shortWait);
        if (ready == 0) {
            Sleep(1000);
        }
        return ready;
    }
    void Sleep(unsigned milliseconds) override
    {
        if (camera_ != nullptr && !camera_->Idle()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        Now() += milliseconds;
        cameraNow_ = Now();
        if (camera_ != nullptr) {
            camera_->ClockMoved();
        }
    }

private:
    std::atomic<uint32_t>& cameraNow_;
    qtest::ScriptedHttpPeer* camera_ = nullptr;
};

constexpr uint32_t kDahua = 0x490000;
const char* const kSecondAdapter = "02-00-00-00-00-0B";
const char* const kCameraDevice =
    "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.9\" "
    "username=\"root\" password=\"pass\" />";

class HostChangeWhileAddressing : public AddressingTest {
protected:
    // One "IPAddressing" document of the host with one "Devices" element.
    void HostSends(uint32_t pluginId, const char* nic, const std::string& device)
    {
        TiXmlDocument document;
        ASSERT_TRUE(quillon::ParseXml(
            document, "<Corvan><IPAddressing ID=\"1\" RescanDelay=\"5\" AutoAdd=\"1\"><Devices ID=\"" +
                          std::to_string(pluginId) + "\" NIC=\"" + nic +
                          "\" Netmask=\"255.255.255.0\">" + device +
                          "</Devices></IPAddressing></Corvan>"));
        manager.OnServerConfig(document);
    }

    bool RunUntil(const std::function<bool()>& done, uint32_t limitMs)
    {
        const uint32_t start = Now();
        while (!done() && static_cast<uint32_t>(Now() - start) < limitMs) {
            manager.Poll();
        }
        return done();
    }

    std::vector<int> StatusesOf(const std::string& mac) const
    {
        const std::string prefix = mac + ": Updated core with status ";
        std::vector<int> statuses;
        for (const qtest::LogEntry& entry : log.Entries()) {
            if (entry.text.compare(0, prefix.size(), prefix) == 0) {
                statuses.push_back(std::stoi(entry.text.substr(prefix.size())));
            }
        }
        return statuses;
    }

    // Per camera address, the ARP entries and routes set and not removed again.
    std::map<std::string, int> TablesLeft() const
    {
        std::map<std::string, int> left;
        for (const ArpCall& call : factory.calls) {
            left[call.ip] += call.operation == "SetArp" ? 1 : call.operation == "DeleteArp" ? -1 : 0;
        }
        for (auto entry = left.begin(); entry != left.end();) {
            entry = entry->second == 0 ? left.erase(entry) : std::next(entry);
        }
        return left;
    }
};

// The host files the camera again (under its driver or another one) or deletes it while its
// exchange runs: the addressing command still completes, the port takes its next command,
// the other adapter's addressing is no longer held back, and nothing stays in the kernel.
TEST_F(HostChangeWhileAddressing, AddressingEndsByTheUsualRules)
{
    QTEST_REQUIRE_NETNS();
    struct Case {
        const char* name;
        // The driver the running request was filed under.
        uint32_t firstDriver;
        // What the host sends while it runs, under the driver of the Axis cameras.
        std::string device;
        // The camera's status reports, in order.
        std::vector<int> statuses;
        // The request left in the map: none, the one filed first, or a new one.
        enum { None, Same, New } left;
    };
    const Case cases[] = {
        {"SameDriver", kAxis,
         "<Device MAC=\"00-00-5E-00-53-10\" IpFrom=\"203.0.113.7\" IpTo=\"192.0.2.10\" />",
         {3, 3, 1, -12}, Case::Same},
        {"AnotherDriver", kDahua, kCameraDevice, {3, 3, 1, -12}, Case::New},
        {"Deleted", kAxis, "<Device MAC=\"00-00-5E-00-53-10\" Delete=\"1\" />", {3}, Case::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qtest::TestNetwork network;
        const std::string ns = network.AddNamespace("camera");
        // The camera answers at its factory address on the namespace's loopback.
        ASSERT_EQ(network.Exec(ns, "ip addr add 203.0.113.7/32 dev lo"), 0);
        network.RunIn(ns, [&] {
            factory.calls.clear();
            log.Clear();
            manager.portsByMac.clear();
            AddAdapter(kSecondAdapter, quillon::ipaddress(198, 51, 100, 1));
            std::atomic<uint32_t> cameraNow{Now()};
            CameraClockWaiter waiter(cameraNow);
            manager.SetLoopWaiter(&waiter);
            manager.networkKnown = 1;
            // The first exchange is held until the camera's clock reads 20 s; the next one is
            // answered at once.
            qtest::ScriptedHttpPeer camera(
                {{qtest::ReadRequest(), qtest::WaitUntil(20000), qtest::CloseConnection()},
                 {qtest::ReadRequest(), qtest::Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"),
                  qtest::CloseConnection()}},
                [&] { return cameraNow.load(); }, Now(), "0.0.0.0", 80);
            waiter.Watch(&camera);
            std::shared_ptr<S> port = MakePort(kAdapter, 1);
            std::shared_ptr<S> second = MakePort(kSecondAdapter, 1);
            port->currentState = port->states[S::StateIdle];
            second->currentState = second->states[S::StateIdle];

            HostSends(c.firstDriver, "192.0.2.1", kCameraDevice);
            ASSERT_TRUE(port->InState(S::StateAddressingInprogress));
            const auto first = OnlyRequest(*port);
            ASSERT_NE(first, nullptr);
            // A camera behind the second adapter must wait for the first one's addressing.
            HostSends(kAxis, "198.51.100.1",
                      "<Device MAC=\"00-00-5E-00-53-20\" IpFrom=\"198.51.100.7\" IpTo=\"198.51.100.9\" />");
            EXPECT_EQ(QueueText(*second), std::vector<std::string>{"AddressCameras(5)"});
            ASSERT_TRUE(RunUntil([&] { return camera.Requests().size() == 1; }, 10000)) << log.Dump();
            ASSERT_EQ(first->status, ktCamDetect::IpChangeRunning);

            HostSends(kAxis, "192.0.2.1", c.device);
            EXPECT_TRUE(RunUntil(
                [&] { return port->InState(S::StateIdle) && second->InState(S::StateIdle); }, 900000))
                << log.Dump();

            EXPECT_EQ(StatusesOf(kCamera), c.statuses) << log.Dump();
            const auto left = OnlyRequest(*port);
            if (c.left == Case::None) {
                EXPECT_TRUE(port->ipChangeRequests.empty());
            } else {
                ASSERT_NE(left, nullptr);
                EXPECT_EQ(left->pluginId, kAxis);
                EXPECT_EQ(left == first, c.left == Case::Same);
            }
            // The second adapter's camera was tried once the first adapter was done.
            EXPECT_EQ(log.Count(25, "Command module. Addressing cameras on MAC 02-00-00-00-00-0B"), 1u);
            EXPECT_EQ(StatusesOf(kOther), (std::vector<int>{3, -6})) << log.Dump();
            EXPECT_TRUE(TablesLeft().empty()) << testing::PrintToString(CallsText(factory.calls));
            port->OnClientRequestedDiscovery();
            EXPECT_TRUE(port->InState(S::StateDiscoveryInprogress));
            manager.SetLoopWaiter(&quillon::SystemLoopWaiter());
            manager.portsByMac.clear();
        });
    }
}

}  // namespace
