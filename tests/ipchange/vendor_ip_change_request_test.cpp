// The seven vendor requests against a scripted camera in a namespace of the test's own, on the
// fake clock. The camera's old and new addresses both live on the namespace's loopback, so a
// request that moves to the new address half-way is seen doing so. Each case checks every
// request the camera received, byte for byte, where it was sent, and every status the request
// reported to the host.
#include <gtest/gtest.h>

#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipchange/http_ip_change_request.h"
#include "ipchange/ip_change_request.h"
#include "plugin/clock.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "support/select_pass.h"
#include "ipchange/host_recorder.h"

namespace {

using ktCamDetect::IpChangeParams;
using ktCamDetect::IpChangeRequest;
using qtest::PeerScript;

std::atomic<uint32_t> g_now{0};
uint32_t FakeNow()
{
    return g_now.load();
}

constexpr uint32_t kBase = 7000000;
constexpr uint32_t kForever = 0xFFFFFFF0u;
const char kFrom[] = "192.0.2.10";
const char kTo[] = "198.51.100.20";
const char kUser[] = "admin";
const char kPassword[] = "Cam-Secret-1";
// admin:Cam-Secret-1
const char kBasic[] = "Authorization: Basic YWRtaW46Q2FtLVNlY3JldC0x";

IpChangeParams Static()
{
    IpChangeParams params;
    params.nic = "198.51.100.1";
    params.ipFrom = kFrom;
    params.mac = "00-00-5E-00-53-21";
    params.ipTo = kTo;
    params.netmask = "255.255.255.0";
    params.gateway = "198.51.100.1";
    params.dns = "198.51.100.53";
    params.username = kUser;
    params.password = kPassword;
    return params;
}

IpChangeParams Dhcp()
{
    IpChangeParams params = Static();
    params.dhcp = true;
    params.ipTo.clear();
    params.netmask.clear();
    params.gateway.clear();
    params.dns.clear();
    return params;
}

std::string Ok(const std::string& body = "")
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Status(int code, const std::string& reason)
{
    return "HTTP/1.0 " + std::to_string(code) + " " + reason + "\r\nContent-Length: 0\r\n\r\n";
}

// One connection: the request, the answer, the close.
PeerScript Answer(const std::string& bytes)
{
    return {qtest::ReadRequest(), qtest::Send(bytes), qtest::CloseConnection()};
}

PeerScript Silent()
{
    return {qtest::ReadRequest(), qtest::WaitUntil(kForever)};
}

// A GET as the client sends it without a Digest challenge.
std::string Get(const std::string& uri)
{
    return "GET " + uri + " HTTP/1.0\r\n" + kBasic + "\r\n\r\n";
}

void SetPort(IpChangeRequest& request, uint16_t port)
{
    using ktCamDetect::HttpIpChangeRequest;
    if (auto* v = dynamic_cast<HttpIpChangeRequest<CNameValueResponse>*>(&request)) {
        v->port = port;
    } else if (auto* l = dynamic_cast<HttpIpChangeRequest<CLineResponse>*>(&request)) {
        l->port = port;
    } else if (auto* r = dynamic_cast<HttpIpChangeRequest<CRawResponse>*>(&request)) {
        r->port = port;
    }
}

struct Outcome {
    int status = ktCamDetect::IpChangeRunning;
    std::vector<std::string> requests;
    std::vector<std::string> addresses;
    std::vector<int> statuses;
    uint32_t elapsedMs = 0;
    std::string log;
    bool passwordLogged = false;
};

struct VendorCase {
    std::string name;
    uint32_t pluginId;
    IpChangeParams params;
    std::vector<PeerScript> scripts;
    std::vector<std::string> requests;
    // Where each connection went; empty: every one to the old address.
    std::vector<std::string> addresses;
    std::vector<int> statuses;
    // 0: the peer's port.
    uint16_t port = 0;
    // The end must come in [from, to] ms after the start; to 0: not checked.
    uint32_t endFrom = 0;
    uint32_t endTo = 0;
    // Work on the request once the camera has read this many requests; -1: none.
    int midwayAfter = -1;
    std::function<void(IpChangeRequest&)> midway = nullptr;
    // Compares the requests itself instead of the list above.
    std::function<void(const std::vector<std::string>&)> checkRequests = nullptr;
};

// Drives the request until it has left status 3 (or, with a midway action, until the clock
// has run 400 s on), then 30 s more to see that nothing follows.
Outcome Drive(const VendorCase& c)
{
    Outcome outcome;
    iptest::HostRecorder host;
    g_now = kBase;
    SetTickSource(&FakeNow);
    {
        qtest::ScriptedHttpPeer peer(c.scripts, &FakeNow, kBase, "0.0.0.0");
        std::shared_ptr<IpChangeRequest> request =
            ktCamDetect::CreateIpChangeRequest(c.pluginId, c.params, nullptr, nullptr);
        SetPort(*request, c.port != 0 ? c.port : peer.Port());
        request->SetStatus(ktCamDetect::IpChangeRunning, "");
        request->Start();
        bool midwayDone = false;
        uint32_t endedAt = 0;
        for (int pass = 0; pass < 40000; ++pass) {
            qtest::SelectSeen seen;
            qtest::SelectPass(
                [&](fd_set* read, fd_set* write, fd_set* except) {
                    return request->FillFdSets(read, write, except);
                },
                [&](fd_set* read, fd_set* write, fd_set* except) {
                    return request->ProcessIo(read, write, except);
                },
                20000, std::chrono::milliseconds(0), &seen);
            if (c.midway && !midwayDone &&
                static_cast<int>(peer.Requests().size()) >= c.midwayAfter) {
                c.midway(*request);
                midwayDone = true;
            }
            const bool ended = c.midway ? midwayDone && g_now - kBase >= 400000
                                        : request->status != ktCamDetect::IpChangeRunning;
            if (ended && endedAt == 0) {
                endedAt = g_now - kBase;
                outcome.status = request->status;
            }
            if (endedAt != 0 && g_now - kBase >= endedAt + 30000) {
                break;
            }
            if (seen.ready <= 0 && peer.Idle()) {
                g_now += 1000;
                peer.ClockMoved();
            } else if (seen.fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (c.midway) {
            outcome.status = request->status;
        }
        // A request that does not wait for the answer may be gone before the camera read it.
        for (int wait = 0; wait < 2000 && peer.Requests().size() < c.requests.size(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        outcome.elapsedMs = endedAt;
        // A connection closed before the client wrote anything carries no request; whether the
        // peer gets to accept it first depends on timing alone.
        for (const std::string& request : peer.Requests()) {
            if (!request.empty()) {
                outcome.requests.push_back(request);
            }
        }
        outcome.addresses = peer.ConnectionAddresses();
    }
    SetTickSource(nullptr);
    outcome.statuses = host.Statuses();
    outcome.log = host.Dump();
    outcome.passwordLogged = host.Mentions(kPassword);
    return outcome;
}

const char kHikvisionSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<IPAddress version=\"2.0\" xmlns=\"http://www.example.com/ver20/XMLSchema\">\r\n"
    "<ipVersion>v4</ipVersion>\r\n"
    "<addressingType>dynamic</addressingType>\r\n"
    "<ipAddress>192.0.2.10</ipAddress>\r\n"
    "<subnetMask>255.255.255.0</subnetMask>\r\n"
    "<DefaultGateway><ipAddress>192.0.2.1</ipAddress></DefaultGateway>\r\n"
    "<PrimaryDNS><ipAddress>192.0.2.53</ipAddress></PrimaryDNS>\r\n"
    "<SecondaryDNS><ipAddress>192.0.2.54</ipAddress></SecondaryDNS>\r\n"
    "</IPAddress>\r\n";

const char kHikvisionEdited[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<IPAddress version=\"2.0\" xmlns=\"http://www.example.com/ver20/XMLSchema\">\n"
    "    <ipVersion>v4</ipVersion>\n"
    "    <addressingType>static</addressingType>\n"
    "    <ipAddress>198.51.100.20</ipAddress>\n"
    "    <subnetMask>255.255.255.0</subnetMask>\n"
    "    <DefaultGateway>\n"
    "        <ipAddress>198.51.100.1</ipAddress>\n"
    "    </DefaultGateway>\n"
    "    <PrimaryDNS>\n"
    "        <ipAddress>198.51.100.53</ipAddress>\n"
    "    </PrimaryDNS>\n"
    "    <SecondaryDNS>\n"
    "        <ipAddress>192.0.2.54</ipAddress>\n"
    "    </SecondaryDNS>\n"
    "</IPAddress>\n";

std::string HikvisionPut()
{
    const std::string body = kHikvisionEdited;
    return std::string("PUT /Network/interfaces/1/ipAddress HTTP/1.0\r\n") + kBasic +
           "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/xml; charset=\"UTF-8\"\r\n\r\n" + body;
}

std::vector<VendorCase> Cases()
{
    const std::string axis = "/axis-cgi/admin/param.cgi?";
    const std::string dahua = "/cgi-bin/configManager.cgi?action=setConfig&";
    const std::string hik = "/Network/interfaces/1/ipAddress";
    std::vector<VendorCase> cases;

    cases.push_back({"AxisStatic", 0x070000, Static(), {Answer(Ok("OK\r\n"))},
                     {Get(axis + "action=update&root.Network.BootProto=none&root.Network.IPAddress="
                                 "198.51.100.20&root.Network.SubnetMask=255.255.255.0&"
                                 "root.Network.DefaultRouter=198.51.100.1&root.Network.DNSServer1="
                                 "198.51.100.53")},
                     {},
                     {3, 1}});
    cases.push_back({"AxisDhcpTwoParameters", 0x070000, Dhcp(), {Answer(Ok())},
                     {Get(axis + "action=update&root.Network.BootProto=dhcp")},
                     {},
                     {3, 1}});
    IpChangeParams spectrel3 = Static();
    spectrel3.netmask.clear();
    spectrel3.dns.clear();
    cases.push_back({"Spectrel3StaticLeavesEmptyOut", 0x460000, spectrel3, {Answer(Ok())},
                     {Get("/iAPI/element.cgi?action=update&Network.IPv4.Dhcp=0&"
                          "Network.IPv4.IPAddress=198.51.100.20&Network.IPv4.Gateway=198.51.100.1")},
                     {},
                     {3, 1}});
    cases.push_back({"Spectrel2AcceptedWithoutAnAnswer", 0x340000, Static(), {Silent()},
                     {Get("/cgi-bin/admin/param.cgi?action=update&Network.Dhcp=0&"
                          "Network.IPAddress=198.51.100.20&Network.SubnetMask=255.255.255.0&"
                          "Network.Gateway=198.51.100.1&Network.DNS=198.51.100.53")},
                     {},
                     {3, 1},
                     0,
                     0,
                     5000});
    cases.push_back({"DahuaStatic", 0x490000, Static(), {Answer(Ok("OK\r\n"))},
                     {Get(dahua + "Network.eth0.DhcpEnable=false&Network.eth0.IPAddress="
                                  "198.51.100.20&Network.eth0.SubnetMask=255.255.255.0&"
                                  "Network.eth0.DefaultGateway=198.51.100.1&"
                                  "Network.eth0.DnsServers[0]=198.51.100.53")},
                     {},
                     {3, 1}});
    cases.push_back({"DahuaDhcp", 0x490000, Dhcp(), {Answer(Ok())},
                     {Get(dahua + "Network.eth0.DhcpEnable=true")},
                     {},
                     {3, 1}});
    IpChangeParams flex = Static();
    flex.netmask.clear();
    flex.gateway.clear();
    flex.dns.clear();
    cases.push_back({"SpectrelFlexAddressAloneKeepsItsPlaces", 0x450000, flex, {Answer(Ok())},
                     {Get("/cgi-bin/set?network.dhcp=off&network.ipv4=198.51.100.20//")},
                     {},
                     {3, 1}});
    cases.push_back({"SpectrelFlexStatic", 0x450000, Static(), {Answer(Ok())},
                     {Get("/cgi-bin/set?network.dhcp=off&network.ipv4=198.51.100.20/"
                          "255.255.255.0/198.51.100.1&network.primary_dns=198.51.100.53")},
                     {},
                     {3, 1}});
    cases.push_back({"ArecontDhcpTwoSteps", 0x180000, Dhcp(),
                     {Answer(Ok("netopt=4\r\n")), Answer(Ok())},
                     {Get("/get?netopt=test"), Get("/set?netopt=5")},
                     {kFrom, kFrom},
                     {3, 1}});
    cases.push_back(
        {"ArecontStaticSwitchesAddressAfterIt", 0x180000, Static(),
         {Answer(Ok("model=AV1\r\nnetopt=7\r\n")), Answer(Ok()), Answer(Ok()), Answer(Ok()),
          Answer(Ok())},
         {Get("/get?netopt=test"), Get("/set?netopt=6"), Get("/set?ip=198.51.100.20"),
          Get("/set?subnetmask=255.255.255.0"), Get("/set?gateway=198.51.100.1")},
         {kFrom, kFrom, kFrom, kTo, kTo},
         {3, 1}});
    IpChangeParams arecontEmpty = Static();
    arecontEmpty.netmask.clear();
    arecontEmpty.gateway.clear();
    cases.push_back({"ArecontStaticSendsEmptyNetmaskAndGateway", 0x180000, arecontEmpty,
                     {Answer(Ok("netopt=4")), Answer(Ok()), Answer(Ok()), Answer(Ok()), Answer(Ok())},
                     {Get("/get?netopt=test"), Get("/set?netopt=4"), Get("/set?ip=198.51.100.20"),
                      Get("/set?subnetmask="), Get("/set?gateway=")},
                     {kFrom, kFrom, kFrom, kTo, kTo},
                     {3, 1}});
    cases.push_back({"HikvisionGetEditPut", 0x350000, Static(),
                     {Answer(Ok(kHikvisionSettings)), Answer(Ok("<ResponseStatus/>"))},
                     {Get(hik), HikvisionPut()},
                     {},
                     {3, 1}});

    // The failures.
    cases.push_back({"HikvisionOtherRootNoPut", 0x350000, Static(),
                     {Answer(Ok("<ResponseStatus><statusCode>4</statusCode></ResponseStatus>"))},
                     {Get(hik)},
                     {},
                     {3, -11}});
    std::string control = kHikvisionSettings;
    control.replace(control.find("v4"), 2, "v4&#x11;");
    cases.push_back({"HikvisionSettingsXmlCannotCarryNoPut", 0x350000, Static(),
                     {Answer(Ok(control))},
                     {Get(hik)},
                     {},
                     {3, -11}});
    cases.push_back({"ArecontWithoutNetopt", 0x180000, Static(),
                     {Answer(Ok("model=AV1\r\nnetmode=4\r\n"))},
                     {Get("/get?netopt=test")},
                     {},
                     {3, -10}});
    cases.push_back({"AxisUnauthorized", 0x070000, Dhcp(), {Answer(Status(401, "Unauthorized"))},
                     {Get(axis + "action=update&root.Network.BootProto=dhcp")},
                     {},
                     {3, -5}});
    cases.push_back({"DahuaNotFound", 0x490000, Dhcp(), {Answer(Status(404, "Not Found"))},
                     {Get(dahua + "Network.eth0.DhcpEnable=true")},
                     {},
                     {3, -7}});
    cases.push_back({"ArecontSecondStepFailsNeverAccepted", 0x180000, Static(),
                     {Answer(Ok("netopt=0")), Answer(Status(500, "Internal Server Error"))},
                     {Get("/get?netopt=test"), Get("/set?netopt=0")},
                     {},
                     {3, -7}});
    cases.push_back({"ArecontFirstStepUnauthorized", 0x180000, Dhcp(),
                     {Answer(Status(401, "Unauthorized"))},
                     {Get("/get?netopt=test")},
                     {},
                     {3, -5}});
    cases.push_back({"SpectrelFlexSilentCameraTimesOut", 0x450000, Dhcp(), {Silent()},
                     {Get("/cgi-bin/set?network.dhcp=on")},
                     {},
                     {3, -1},
                     0,
                     60000,
                     62000});
    // Nothing listens on port 1 of the namespace: every attempt is refused, for five minutes.
    cases.push_back({"AxisNeverConnectsEndsAfterFiveMinutes", 0x070000, Static(), {}, {}, {},
                     {3, -6}, 1, 300000, 316000});

    // Values that did not come through the host's check still reach the camera as one value.
    IpChangeParams injected = Dhcp();
    injected.dhcp = false;
    injected.ipTo = "198.51.100.20&root.Network.Evil=1?x#y\r\nX-Evil: 1";
    cases.push_back({"InjectedTargetIsOneEncodedValue", 0x070000, injected, {Answer(Ok())},
                     {Get(axis + "action=update&root.Network.BootProto=none&"
                                 "root.Network.IPAddress=198.51.100.20%26root.Network.Evil%3D1%3Fx"
                                 "%23y%0D%0AX-Evil:%201")},
                     {},
                     {3, 1}});
    IpChangeParams breakUser = Dhcp();
    breakUser.username = "admin\r\nX-Evil: 1";
    VendorCase digest{"DigestUriIsTheEncodedRequestUri", 0x070000, injected,
                      {Answer("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest "
                              "realm=\"Cam Realm\", nonce=\"abc123\", qop=\"auth\"\r\n"
                              "Content-Length: 0\r\n\r\n"),
                       Answer(Ok())},
                      {"", ""},
                      {},
                      {3, 1}};
    digest.checkRequests = [](const std::vector<std::string>& requests) {
        const std::string uri = "/axis-cgi/admin/param.cgi?action=update&root.Network.BootProto="
                                "none&root.Network.IPAddress=198.51.100.20%26root.Network.Evil"
                                "%3D1%3Fx%23y%0D%0AX-Evil:%201";
        EXPECT_EQ(requests[1].compare(0, 4 + uri.size() + 11, "GET " + uri + " HTTP/1.0\r\n"), 0)
            << requests[1];
        EXPECT_NE(requests[1].find("\r\nAuthorization: Digest username=\"admin\",realm=\"Cam "
                                   "Realm\",nonce=\"abc123\",uri=\"" + uri + "\","),
                  std::string::npos)
            << requests[1];
    };
    cases.push_back(digest);
    cases.push_back({"UserWithLineBreakSendsNothing", 0x070000, breakUser, {Silent()}, {}, {},
                     {3, -10}});

    // Aborted in the middle: whatever the camera does afterwards changes nothing.
    VendorCase abortAnswered{"AbortBeforeTheAnswer", 0x070000, Dhcp(),
                             {{qtest::ReadRequest(), qtest::WaitUntil(5000),
                               qtest::Send(Status(500, "Internal Server Error")),
                               qtest::CloseConnection()}},
                             {Get(axis + "action=update&root.Network.BootProto=dhcp")},
                             {},
                             {3, -13}};
    abortAnswered.midwayAfter = 1;
    abortAnswered.midway = [](IpChangeRequest& r) { r.Abort(); };
    cases.push_back(abortAnswered);
    VendorCase abortRefused{"AbortWhileConnectsAreRefused", 0x070000, Dhcp(), {}, {}, {},
                            {3, -13}, 1};
    abortRefused.midwayAfter = 0;
    abortRefused.midway = [](IpChangeRequest& r) {
        // A few refused attempts first, so the five-minute rule is already counting.
        g_now += 200000;
        r.Abort();
    };
    cases.push_back(abortRefused);
    return cases;
}

void PrintTo(const VendorCase& c, std::ostream* os)
{
    *os << c.name;
}

class VendorRequest : public ::testing::TestWithParam<VendorCase> {};

TEST_P(VendorRequest, SendsItsStepsAndReports)
{
    QTEST_REQUIRE_NETNS();
    const VendorCase& c = GetParam();
    qtest::TestNetwork network;
    const std::string ns = network.AddNamespace("cam");
    ASSERT_EQ(network.Exec(ns, std::string("ip addr add ") + kFrom + "/32 dev lo && ip addr add " +
                                   kTo + "/32 dev lo"),
              0);
    Outcome outcome;
    network.RunIn(ns, [&] { outcome = Drive(c); });

    EXPECT_EQ(outcome.status, c.statuses.back()) << outcome.log;
    EXPECT_EQ(outcome.statuses, c.statuses) << outcome.log;
    ASSERT_EQ(outcome.requests.size(), c.requests.size()) << outcome.log;
    if (c.checkRequests) {
        c.checkRequests(outcome.requests);
    } else {
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_EQ(outcome.requests[i], c.requests[i]) << "request " << i;
        }
    }
    std::vector<std::string> addresses = c.addresses;
    if (addresses.empty()) {
        addresses.assign(outcome.addresses.size(), kFrom);
    }
    EXPECT_EQ(outcome.addresses, addresses);
    if (c.endTo != 0) {
        EXPECT_GE(outcome.elapsedMs, c.endFrom);
        EXPECT_LE(outcome.elapsedMs, c.endTo);
    }
    EXPECT_FALSE(outcome.passwordLogged) << outcome.log;
}

INSTANTIATE_TEST_SUITE_P(ScriptedCamera, VendorRequest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<VendorCase>& info) {
                             return info.param.name;
                         });

}  // namespace
