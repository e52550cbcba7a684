// The real libQuillonPI.so under the test host, on a LAN where a device answers the UPnP
// search with datagrams of its own making: from the source address 0.0.0.0, from the server's
// own address, or by the hundred with device ids of 60 KB. None may make the plug-in connect
// to the server itself, and none may swell the documents it sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ip_checksum.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"
#include "simulated_lan.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kSsdpPort = 1900;
constexpr uint16_t kSearchPort = 61449;
const char kResponderAddress[] = "192.0.2.66";

// A device on br0 that hears the search on the SSDP port and answers as it likes: through an
// ordinary socket from its own address, or as a link broadcast from any source address, which
// only a packet socket can send (the kernel fills in a zero source of a raw IP socket).
class SsdpForger {
public:
    SsdpForger(qtest::TestNetwork& net, const std::string& ns)
    {
        net.RunIn(ns, [&] {
            udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(udp_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(kSsdpPort);
            ASSERT_EQ(bind(udp_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
                << std::strerror(errno);
            packet_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
            ASSERT_GE(packet_, 0) << std::strerror(errno);
            index_ = static_cast<int>(if_nametoindex("cam0"));
            ASSERT_GT(index_, 0);
        });
    }
    ~SsdpForger()
    {
        close(udp_);
        close(packet_);
    }

    // Waits for an M-SEARCH; false on the limit.
    bool WaitForSearch(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{udp_, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1) {
                continue;
            }
            char text[2048];
            const ssize_t n = recv(udp_, text, sizeof text, 0);
            if (n > 8 && std::memcmp(text, "M-SEARCH", 8) == 0) {
                return true;
            }
        }
        return false;
    }

    // From the device's own address to the searcher.
    void Answer(const std::string& to, const std::string& text)
    {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(kSearchPort);
        inet_pton(AF_INET, to.c_str(), &destination.sin_addr);
        ASSERT_EQ(sendto(udp_, text.data(), text.size(), 0,
                         reinterpret_cast<sockaddr*>(&destination), sizeof destination),
                  static_cast<ssize_t>(text.size()))
            << std::strerror(errno);
    }

    // To 255.255.255.255 from source, in one frame.
    void Forge(const std::string& source, const std::string& text)
    {
        std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + text.size());
        ASSERT_LE(packet.size(), 1500u);
        auto* ip = reinterpret_cast<iphdr*>(packet.data());
        ip->version = 4;
        ip->ihl = 5;
        ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        inet_pton(AF_INET, source.c_str(), &ip->saddr);
        ip->daddr = htonl(INADDR_BROADCAST);
        ip->check = htons(qtest::InternetChecksum(ip, sizeof *ip));
        auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof *ip);
        udp->source = htons(kSsdpPort);
        udp->dest = htons(kSearchPort);
        udp->len = htons(static_cast<uint16_t>(sizeof *udp + text.size()));
        // No UDP checksum: IPv4 allows that.
        std::memcpy(packet.data() + sizeof *ip + sizeof *udp, text.data(), text.size());
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_IP);
        link.sll_ifindex = index_;
        link.sll_halen = ETH_ALEN;
        std::memset(link.sll_addr, 0xff, ETH_ALEN);
        ASSERT_EQ(sendto(packet_, packet.data(), packet.size(), 0,
                         reinterpret_cast<sockaddr*>(&link), sizeof link),
                  static_cast<ssize_t>(packet.size()))
            << std::strerror(errno);
    }

private:
    int udp_ = -1;
    int packet_ = -1;
    int index_ = 0;
};

std::string SsdpAnswer(const std::string& location, const std::string& uuid)
{
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location +
           "\r\nST: upnp:rootdevice\r\nUSN: uuid:" + uuid + "::upnp:rootdevice\r\n\r\n";
}

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class UpnpForged : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTEST_REQUIRE_NETNS();
        lan = net.AddNamespace("lan");
        server = qtest::AddLanServer(net, lan);
        responder = net.AddNamespace("ssdp");
        net.AttachToBridge(lan, "br0", "p-ssdp", responder, "cam0",
                           std::string(kResponderAddress) + "/24");
        workDir = std::make_unique<qtest::TemporaryDirectory>("qpi-upnp");
        ASSERT_TRUE(workDir->Made());
    }

    // Loads the library in the server namespace, hands it the LAN's configuration and runs
    // body once the scan's search has gone out.
    void Scan(SsdpForger& forger, const std::function<void(qtest::TestHost&)>& body)
    {
        net.RunIn(server, [&] {
            qtest::ScopedWorkingDirectory inWorkDir(workDir->Path());
            ASSERT_TRUE(inWorkDir.Entered());
            qtest::TestHost host;
            ASSERT_NO_FATAL_FAILURE(qtest::StartOnLan(host));
            EXPECT_TRUE(forger.WaitForSearch(20s));
            body(host);
            EXPECT_TRUE(host.CloseAndJoin(5s));
            host.CallUnload();
        });
    }

    qtest::TestNetwork net;
    std::string server, lan, responder;
    std::unique_ptr<qtest::TemporaryDirectory> workDir;
};

bool HasLine(const qtest::TestHost& host, const std::string& line)
{
    for (const std::string& logged : host.LogLines()) {
        if (logged.find(line) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(UpnpForged, AnswersNamingTheServerReachNoListenerOnIt)
{
    // The kernel takes datagrams from the server's own address when the adapter accepts local
    // sources; the plug-in must not depend on it refusing them.
    ASSERT_EQ(net.Exec(server, "sysctl -qw net.ipv4.conf.all.rp_filter=0 "
                               "net.ipv4.conf.srv0.rp_filter=0 net.ipv4.conf.srv0.accept_local=1"),
              0);
    SsdpForger forger(net, responder);
    const auto noClock = [] { return 0u; };
    std::unique_ptr<qtest::ScriptedHttpPeer> loopback, adapter, camera;
    net.RunIn(server, [&] {
        loopback = std::make_unique<qtest::ScriptedHttpPeer>(std::vector<qtest::PeerScript>{},
                                                             noClock, 0, "127.0.0.1");
        adapter = std::make_unique<qtest::ScriptedHttpPeer>(std::vector<qtest::PeerScript>{},
                                                            noClock, 0, "192.0.2.1");
    });
    // A device answering for itself, sent last: once it is fetched, every answer before it
    // has been read.
    net.RunIn(responder, [&] {
        camera = std::make_unique<qtest::ScriptedHttpPeer>(std::vector<qtest::PeerScript>{},
                                                           noClock, 0, kResponderAddress);
    });
    const std::string loopbackPort = std::to_string(loopback->Port());
    const std::string adapterPort = std::to_string(adapter->Port());
    Scan(forger, [&](qtest::TestHost& host) {
        forger.Forge("0.0.0.0", SsdpAnswer("http://0.0.0.0:" + loopbackPort + "/x", "zero"));
        forger.Forge("0.0.0.0", SsdpAnswer("http://0.0.0.0:" + adapterPort + "/x", "zero-2"));
        forger.Forge("192.0.2.1", SsdpAnswer("http://192.0.2.1:" + adapterPort + "/x", "self"));
        forger.Answer("192.0.2.1",
                      SsdpAnswer(std::string("http://") + kResponderAddress + ":" +
                                     std::to_string(camera->Port()) + "/d.xml",
                                 "2f402f80-da50-11e1-9b23-00005e005366"));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (camera->Connections() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(camera->Connections(), 1);
        // Time for a connection that was started to arrive.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(HasLine(host, "Error UPnP failed to connect to http port.  Host 0.0.0.0 is "
                                  "not an address a camera can have."));
        EXPECT_TRUE(HasLine(host, "Error UPnP failed to connect to http port.  Host 192.0.2.1 "
                                  "is an address of this server."));
    });
    EXPECT_EQ(loopback->Connections(), 0);
    EXPECT_EQ(adapter->Connections(), 0);
}

TEST_F(UpnpForged, HundredsOfLongDeviceIdsKeepEveryDocumentSmall)
{
    constexpr int kAnswers = 300;
    constexpr std::size_t kDocumentLimit = 1024 * 1024;
    SsdpForger forger(net, responder);
    std::vector<std::string> documents;
    Scan(forger, [&](qtest::TestHost& host) {
        // One fetch for the address, then every other id at it is a device of its own, reported
        // from its answer alone.
        const std::string location = std::string("http://") + kResponderAddress + ":9/d.xml";
        forger.Answer("192.0.2.1", SsdpAnswer(location, "first"));
        for (int i = 0; i < kAnswers; ++i) {
            forger.Answer("192.0.2.1",
                          SsdpAnswer(location, "device-" + std::to_string(i) + "-" +
                                                   std::string(60 * 1024, 'e')));
            // Within what the plug-in's receive buffer holds between two passes, mostly: a
            // slow build may drop some.
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(host.WaitFor(
            [](const std::vector<qtest::RecordedMessage>& messages) {
                for (const auto& m : messages) {
                    if (m.command == HostCmdDetection &&
                        m.text.find("Last=\"1\"") != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            60s));
        documents = host.Documents(HostCmdDetection);
    });
    ASSERT_FALSE(documents.empty());
    std::size_t most = 0;
    for (const std::string& document : documents) {
        EXPECT_LT(document.size(), kDocumentLimit);
        most = std::max(most, CountOf(document, "<UPnP "));
    }
    std::cout << most << " of " << kAnswers << " answers reached a document\n";
    // Enough answers arrived that, with their ids whole, a document would hold many times the
    // limit.
    EXPECT_GE(most, static_cast<std::size_t>(kAnswers) / 2);
    const std::string& last = documents.back();
    EXPECT_EQ(CountOf(last, std::string(129, 'e')), 0u) << "an id longer than 128 bytes";
}

}  // namespace
