// The UDP detector base: sockets per adapter, bind failures, probes and the reply loop.
#include <gtest/gtest.h>

#include "support/emulation.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "detection/udp_camera_detection.h"
#include "detection/vendors/acti_detection.h"
#include "detection_test_support.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace {

using quillon::ipaddress;

constexpr uint16_t kProbePort = 47100;
constexpr uint16_t kLocalPort = 47101;

// A detector whose probe and reply handling a test sets: every datagram is a camera named by
// its text.
class ProbeDetector : public UDPCameraDetection {
public:
    explicit ProbeDetector(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

    bool SendProbe() override
    {
        ++probes;
        return SendDetectionPacket(packet.empty() ? nullptr : packet.data(), packet.size(),
                                   kProbePort, kLocalPort, destination);
    }
    int ProcessReadable(fd_set* read, fd_set*, fd_set*) override
    {
        return FileReplies(read, 64, 0x010000, &AcceptAll,
                           stopOnError ? OnReceiveError::StopReading : OnReceiveError::NextSocket);
    }
    const char* Name() const override { return "Probe"; }

    static bool AcceptAll(const quillon::DatagramView& datagram, CameraRecord& record,
                          std::string* key)
    {
        record.name = datagram.Text(0);
        *key = record.name;
        return true;
    }

    std::string packet;
    ipaddress destination = ipaddress(127, 0, 0, 1);
    bool stopOnError = true;
    int probes = 0;
};

uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A plain socket that holds a port without address reuse, so no detector can bind it.
int HoldPort(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendTo(const ipaddress& to, uint16_t port, const std::string& text)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = to.NetworkOrder();
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(fd);
}

bool WaitReadable(int fd)
{
    fd_set read;
    FD_ZERO(&read);
    FD_SET(fd, &read);
    timeval timeout{2, 0};
    return select(fd + 1, &read, nullptr, nullptr, &timeout) == 1;
}

class UdpDetectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QTEST_REQUIRE_NETNS();
        server_ = network_.AddNamespace("server");
        camera_ = network_.AddNamespace("camera");
        network_.Link(server_, "srv0", "192.0.2.1/24", camera_, "cam0", "192.0.2.10/24");
    }

    void InServer(const std::function<void()>& fn) { network_.RunIn(server_, fn); }

    qtest::TestNetwork network_;
    std::string server_;
    std::string camera_;
};

TEST_F(UdpDetectionTest, WithoutAnAdapterNothingIsOpened)
{
    InServer([] {
        ProbeDetector detector(qtest::TestOwner());
        detector.packet = "probe";
        detector.results["old"] = CameraRecord();
        fd_set read, write, except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        for (int pass = 1; pass <= 3; ++pass) {
            EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
            EXPECT_EQ(detector.probes, pass);
        }
        EXPECT_TRUE(detector.socketsOpen);
        EXPECT_TRUE(detector.sockets.empty());
        EXPECT_TRUE(detector.results.empty());
        EXPECT_TRUE(detector.active);
    });
}

TEST_F(UdpDetectionTest, PortInUseStopsTheDetectorUntilTheNextScan)
{
    InServer([] {
        qtest::LogRecorder log;
        const int holder = HoldPort(6005);
        ASSERT_GE(holder, 0);
        ActiDetection detector(qtest::TestOwner());
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("srv0", ipaddress(192, 0, 2, 1)));
        fd_set read, write, except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
        const auto entries = log.Entries();
        ASSERT_EQ(entries.size(), 2u) << log.Dump();
        EXPECT_EQ(entries[0].level, 50);
        EXPECT_EQ(entries[0].text, "Unable to bind socket on IP 0.0.0.0. Error 98");
        EXPECT_EQ(entries[1].level, 75);
        EXPECT_EQ(entries[1].text,
                  "ACTi camera detection is not available.  Could not bind adapter send socket.  "
                  "Couldn't bind to local socket.");
        EXPECT_FALSE(detector.active);
        EXPECT_TRUE(detector.sockets.empty());
        EXPECT_FALSE(detector.socketsOpen);

        // Silent until the next scan.
        EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
        EXPECT_EQ(log.Entries().size(), 2u);

        close(holder);
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("srv0", ipaddress(192, 0, 2, 1)));
        EXPECT_GE(detector.PrepareSelect(&read, &write, &except), 0);
        ASSERT_EQ(detector.sockets.size(), 1u);
        const int fd = detector.sockets[0]->Handle();
        EXPECT_EQ(LocalPort(fd), 6005);
        int receiveBuffer = 0;
        socklen_t length = sizeof receiveBuffer;
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, &length);
        // The kernel keeps twice the requested size for its own bookkeeping.
        EXPECT_EQ(receiveBuffer, 2 * quillon::kDetectionReceiveBuffer);
        // qemu-user sets SO_BINDTODEVICE but cannot read it back.
        if (!qtest::RunningUnderEmulator()) {
            char device[IFNAMSIZ] = "";
            length = sizeof device;
            getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, &length);
            EXPECT_STREQ(device, "srv0");
        }
        EXPECT_EQ(log.Entries().size(), 2u) << log.Dump();
    });
}

TEST_F(UdpDetectionTest, MissingDeviceIsLoggedAndBindingGoesOn)
{
    struct Case {
        std::string device;
        std::string logged;
    };
    const Case cases[] = {
        {"nosuchdev0", "nosuchdev0"},
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
        {"ab%sd%n", "ab%sd%n"},
    };
    for (const auto& c : cases) {
        InServer([&] {
            qtest::LogRecorder log;
            ProbeDetector detector(qtest::TestOwner());
            AdapterInfo adapter = qtest::TestAdapter("srv0", ipaddress(192, 0, 2, 1));
            adapter.nicName = c.device;
            detector.BindAdapter("02-00-00-00-00-01", adapter);
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            const int highest = detector.PrepareSelect(&read, &write, &except);
            ASSERT_EQ(detector.sockets.size(), 1u);
            EXPECT_EQ(highest, detector.sockets[0]->Handle());
            EXPECT_EQ(LocalPort(detector.sockets[0]->Handle()), kLocalPort);
            EXPECT_TRUE(detector.active);
            ASSERT_EQ(log.Entries().size(), 1u) << log.Dump();
            EXPECT_EQ(log.Entries()[0].level, 50);
            EXPECT_EQ(log.Entries()[0].text,
                      "Could not set socket option to bind to device " + c.logged + ". Error 19");
        });
    }
}

TEST_F(UdpDetectionTest, WithoutAPacketTheSocketsOnlyOpen)
{
    InServer([] {
        ProbeDetector detector(qtest::TestOwner());
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("srv0", ipaddress(192, 0, 2, 1)));
        EXPECT_TRUE(detector.sendPending);
        EXPECT_TRUE(detector.SendProbe());
        EXPECT_FALSE(detector.sendPending);
        ASSERT_EQ(detector.sockets.size(), 1u);
        const int fd = detector.sockets[0]->Handle();
        EXPECT_EQ(LocalPort(fd), kLocalPort);

        fd_set read, write, except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), fd);
        EXPECT_TRUE(FD_ISSET(fd, &read));
        EXPECT_FALSE(FD_ISSET(fd, &write));

        detector.sendPending = true;
        FD_ZERO(&read);
        EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), fd);
        EXPECT_TRUE(FD_ISSET(fd, &write));
        EXPECT_FALSE(FD_ISSET(fd, &read));
    });
}

TEST_F(UdpDetectionTest, ASecondProbeReusesTheSocketsAndEmptiesTheResults)
{
    InServer([] {
        const int listener = HoldPort(kProbePort);
        ASSERT_GE(listener, 0);
        ProbeDetector detector(qtest::TestOwner());
        detector.packet = "probe";
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("lo", ipaddress(127, 0, 0, 1)));
        ASSERT_TRUE(detector.SendProbe());
        ASSERT_EQ(detector.sockets.size(), 1u);
        const quillon::UdpSocket* first = detector.sockets[0].get();
        detector.results["cam"] = CameraRecord();
        ASSERT_TRUE(detector.SendProbe());
        EXPECT_EQ(detector.sockets[0].get(), first);
        EXPECT_TRUE(detector.results.empty());
        char buffer[16];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(WaitReadable(listener));
            EXPECT_EQ(recv(listener, buffer, sizeof buffer, 0), 5);
        }
        close(listener);
    });
}

TEST_F(UdpDetectionTest, AdapterOfASocketAndStop)
{
    InServer([] {
        ProbeDetector detector(qtest::TestOwner());
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("srv0", ipaddress(192, 0, 2, 1)));
        ASSERT_TRUE(detector.SendProbe());
        EXPECT_EQ(detector.GetAdapterForSocket(detector.sockets[0].get()), ipaddress(192, 0, 2, 1));
        const quillon::UdpSocket stranger(ipaddress(), 0);
        EXPECT_EQ(detector.GetAdapterForSocket(&stranger), ipaddress());
        EXPECT_EQ(detector.GetAdapterForSocket(nullptr), ipaddress());

        detector.results["cam"] = CameraRecord();
        detector.Stop();
        EXPECT_FALSE(detector.active);
        EXPECT_TRUE(detector.sockets.empty());
        EXPECT_FALSE(detector.socketsOpen);
        EXPECT_EQ(detector.results.size(), 1u);
        fd_set read, write, except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
        EXPECT_EQ(detector.probes, 1);
    });
}

TEST_F(UdpDetectionTest, NothingToReadIsNoDatagramAndNoLogLine)
{
    InServer([] {
        qtest::LogRecorder log;
        ProbeDetector detector(qtest::TestOwner());
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("lo", ipaddress(127, 0, 0, 1)));
        ASSERT_TRUE(detector.SendProbe());
        fd_set read;
        FD_ZERO(&read);
        // As select() may report: readable, and then nothing there.
        FD_SET(detector.sockets[0]->Handle(), &read);
        EXPECT_EQ(detector.ProcessReadable(&read, nullptr, nullptr), 0);
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
    });
}

TEST_F(UdpDetectionTest, ReceiveErrorsStopOrMoveOn)
{
    for (const bool stop : {true, false}) {
        InServer([&] {
            qtest::LogRecorder log;
            ProbeDetector detector(qtest::TestOwner());
            detector.stopOnError = stop;
            detector.adapters["A"] = qtest::TestAdapter("srv0", ipaddress(192, 0, 2, 1));
            detector.adapters["B"] = qtest::TestAdapter("lo", ipaddress(127, 0, 0, 1));
            ASSERT_TRUE(detector.SendProbe());
            ASSERT_EQ(detector.sockets.size(), 2u);
            // The first socket's descriptor now names a pipe, so receiving on it fails.
            int pipeFds[2];
            ASSERT_EQ(pipe(pipeFds), 0);
            ASSERT_GE(dup2(pipeFds[0], detector.sockets[0]->Handle()), 0);
            SendTo(ipaddress(127, 0, 0, 1), kLocalPort, "cam");
            ASSERT_TRUE(WaitReadable(detector.sockets[1]->Handle()));

            fd_set read;
            FD_ZERO(&read);
            FD_SET(detector.sockets[0]->Handle(), &read);
            FD_SET(detector.sockets[1]->Handle(), &read);
            EXPECT_EQ(detector.ProcessReadable(&read, nullptr, nullptr), stop ? 0 : 1);
            EXPECT_EQ(detector.results.size(), stop ? 0u : 1u);
            EXPECT_EQ(log.Count(75, "Error receiving Probe detection datagram.  Couldn't receive "
                                    "datagram: Socket operation on non-socket."),
                      1u)
                << log.Dump();
            if (!stop) {
                const CameraRecord& record = detector.results.at("cam");
                EXPECT_EQ(record.adapterIp, ipaddress(127, 0, 0, 1));
                EXPECT_EQ(record.ip, ipaddress(127, 0, 0, 1));
                EXPECT_EQ(record.pluginId, 0x010000u);
            }
            close(pipeFds[0]);
            close(pipeFds[1]);
        });
    }
}

// Datagrams read as the owner's loop reads them, one per pass; the sender keeps ahead of the
// reader by at most one datagram, so none is lost to the receive buffer.
int FileNamedReplies(ProbeDetector& detector, const std::string& prefix, int count)
{
    int filed = 0;
    for (int n = 0; n < count; ++n) {
        SendTo(ipaddress(127, 0, 0, 1), kLocalPort, prefix + std::to_string(n));
        const int fd = detector.sockets[0]->Handle();
        if (!WaitReadable(fd)) {
            break;
        }
        fd_set read;
        FD_ZERO(&read);
        FD_SET(fd, &read);
        filed += detector.ProcessReadable(&read, nullptr, nullptr);
    }
    return filed;
}

TEST_F(UdpDetectionTest, RepliesBeyondTheCapFileNothingUntilTheNextProbe)
{
    InServer([] {
        qtest::LogRecorder log;
        const std::string full =
            "Probe detection: more than 2048 cameras in one scan; replies from further cameras "
            "are dropped.";
        ProbeDetector detector(qtest::TestOwner());
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("lo", ipaddress(127, 0, 0, 1)));
        ASSERT_TRUE(detector.SendProbe());
        constexpr int kCap = static_cast<int>(IPCameraDetection::kMaxResultsPerScan);
        EXPECT_EQ(FileNamedReplies(detector, "a", kCap + 20), kCap);
        EXPECT_EQ(detector.results.size(), static_cast<std::size_t>(kCap));
        EXPECT_EQ(detector.results.count("a" + std::to_string(kCap)), 0u);
        EXPECT_EQ(log.Count(50, full), 1u) << log.Dump();

        // The probe of the next scan empties the results, and with them the count.
        ASSERT_TRUE(detector.SendProbe());
        EXPECT_EQ(FileNamedReplies(detector, "b", kCap + 1), kCap);
        EXPECT_EQ(log.Count(50, full), 2u) << log.Dump();
    });
}

}  // namespace
