#include "netcfg/arp_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "netcfg/os_object_factory.h"
#include "plugin/host_messages.h"
#include "support/log_recorder.h"
#include "support/netns.h"

namespace {

struct LoggedLine {
    int level;
    std::string text;
};

class Logged : public ::testing::Test {
protected:
    bool HasLine(int level, const std::string& text) const { return log_.Count(level, text) > 0; }
    std::string AllLines() const { return log_.Dump(); }
    std::size_t LineCount() const { return log_.Entries().size(); }
    void ClearLines() { log_.Clear(); }

    qtest::LogRecorder log_;
};

#define EXPECT_LOGGED(level, text) \
    EXPECT_TRUE(HasLine((level), (text))) << "missing [" << (level) << "] " << (text) << "\n" << AllLines()

AdapterInfo Adapter(const std::string& ip, const std::string& nic)
{
    AdapterInfo info;
    info.ipAddress = ParseIpAddress(ip);
    info.netmask = ParseIpAddress("255.255.255.0");
    info.nicName = nic;
    return info;
}

// --- Without a kernel: the text helpers ---------------------------------------------------

TEST(ArpText, MacSeparatorsAreStripped)
{
    const char* const forms[] = {"02-00-5e-10-00-07", "02:00:5e:10:00:07", "02 00 5e 10 00 07",
                                 "02005e100007", "02-00:5e 10-00:07"};
    for (const char* form : forms) {
        EXPECT_EQ(LinuxArpManager::StripMacSeparators(form), "02005e100007") << form;
    }
}

TEST(ArpText, NicNameIsFoundByExactDottedAddress)
{
    AdapterTable table;
    table["00-00-00-00-00-02"] = Adapter("192.0.2.10", "second");
    table["00-00-00-00-00-01"] = Adapter("192.0.2.1", "first");
    table["00-00-00-00-00-03"] = Adapter("192.0.2.1", "duplicate");
    EXPECT_EQ(LinuxArpManager::FindNicNameForIp(table, "192.0.2.1"), "first");
    EXPECT_EQ(LinuxArpManager::FindNicNameForIp(table, "192.0.2.10"), "second");
    EXPECT_EQ(LinuxArpManager::FindNicNameForIp(table, "192.0.2.100"), "");
    EXPECT_EQ(LinuxArpManager::FindNicNameForIp(table, "192.0.2.01"), "");
}

TEST(OSObjectFactory, OneFactoryPerProcessAndReplaceable)
{
    using Varden_OSObjectFactory::OSObjectFactory;
    OSObjectFactory& first = OSObjectFactory::Instance();
    EXPECT_EQ(&first, &OSObjectFactory::Instance());
    ArpManager* made = first.CreateArpManager();
    EXPECT_NE(dynamic_cast<LinuxArpManager*>(made), nullptr);
    delete made;

    struct Replacement : OSObjectFactory {
        ArpManager* CreateArpManager() override { return nullptr; }
    } replacement;
    OSObjectFactory::SetInstance(&replacement);
    EXPECT_EQ(&OSObjectFactory::Instance(), &replacement);
    OSObjectFactory::SetInstance(nullptr);
    EXPECT_EQ(&OSObjectFactory::Instance(), &first);
}

// --- In a namespace pair: the kernel tables ------------------------------------------------

constexpr const char* kServerIp = "192.0.2.1";
constexpr const char* kCameraIp = "198.51.100.7";
constexpr const char* kCameraMac = "02:00:5e:10:00:07";
constexpr int kCameraPort = 8080;

class ArpAndRoutes : public Logged {
protected:
    void SetUp() override
    {
        if (!qtest::TestNetwork::Available(&why_)) {
            return;
        }
        server_ = net_.AddNamespace("server");
        camera_ = net_.AddNamespace("camera");
        // The camera sits at a factory address outside the adapter's subnet.
        net_.Link(server_, "srv0", "192.0.2.1/24", camera_, "cam0", "198.51.100.7/24");
        qtest::Sh("ip -n " + camera_ + " link set cam0 address " + kCameraMac);
        // The camera answers on the link itself, as a camera with a factory address does.
        qtest::Sh("ip -n " + camera_ + " route add 192.0.2.0/24 dev cam0");
        table_["02-00-00-00-00-01"] = Adapter(kServerIp, "srv0");
    }

    bool Skip() const { return !why_.empty(); }

    // A listening socket in the camera namespace; connections complete without accept().
    void ListenOnCamera()
    {
        net_.RunIn(camera_, [&] {
            listener_ = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(listener_, 0);
            const int on = 1;
            setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kCameraPort);
            address.sin_addr.s_addr = inet_addr(kCameraIp);
            ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(listener_, 4), 0);
        });
    }

    // 0 when a TCP connection to the camera completed within two seconds, else the error.
    int ConnectToCamera()
    {
        int result = -1;
        net_.RunIn(server_, [&] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            fcntl(fd, F_SETFL, O_NONBLOCK);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(kCameraPort);
            address.sin_addr.s_addr = inet_addr(kCameraIp);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                result = 0;
            } else if (errno != EINPROGRESS) {
                result = errno;
            } else {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 2000) != 1) {
                    result = ETIMEDOUT;
                } else {
                    int error = 0;
                    socklen_t length = sizeof error;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                    result = error;
                }
            }
            close(fd);
        });
        return result;
    }

    std::string InServer(const std::string& command)
    {
        std::string output;
        net_.Exec(server_, command, &output);
        return output;
    }

    void TearDown() override
    {
        if (listener_ >= 0) {
            close(listener_);
        }
    }

    std::string why_;
    qtest::TestNetwork net_;
    std::string server_;
    std::string camera_;
    AdapterTable table_;
    LinuxArpManager arp_;
    int listener_ = -1;
};

#define REQUIRE_NAMESPACES()                                             \
    do {                                                                 \
        if (Skip()) {                                                    \
            QTEST_LACKING("network namespaces unavailable: " << why_);   \
        }                                                                \
    } while (0)

TEST_F(ArpAndRoutes, EntriesMakeForeignCameraReachableAndAreRemovedAgain)
{
    REQUIRE_NAMESPACES();
    ListenOnCamera();
    ASSERT_EQ(ConnectToCamera(), ENETUNREACH) << "the camera must start out of reach";

    bool arpSet = false;
    bool routeSet = false;
    net_.RunIn(server_, [&] {
        arpSet = arp_.SetArp(kServerIp, table_, kCameraIp, kCameraMac);
        routeSet = arp_.CreateRoute(kServerIp, table_, kCameraIp, "255.255.255.255");
    });
    EXPECT_TRUE(arpSet);
    EXPECT_TRUE(routeSet);
    EXPECT_LOGGED(LogProgress, "02:00:5e:10:00:07: 198.51.100.7 Arp set on NIC 192.0.2.1 successful");
    EXPECT_LOGGED(LogProgress, "198.51.100.7: Creating route on NIC 192.0.2.1 successful");
    EXPECT_NE(InServer("ip neigh show 198.51.100.7 dev srv0").find("lladdr 02:00:5e:10:00:07"),
              std::string::npos);
    EXPECT_NE(InServer("ip route show 198.51.100.7").find("dev srv0"), std::string::npos);
    EXPECT_EQ(ConnectToCamera(), 0) << AllLines();

    ClearLines();
    bool arpDeleted = false;
    net_.RunIn(server_, [&] {
        arpDeleted = arp_.DeleteArp(table_, kCameraIp, kCameraMac);
        arp_.DeleteRouteOnNics(kCameraIp, "255.255.255.255", table_);
    });
    EXPECT_TRUE(arpDeleted);
    EXPECT_LOGGED(LogProgress, "Successfully deleted route 198.51.100.7/255.255.255.255 on srv0");
    EXPECT_LOGGED(LogProgress, "02:00:5e:10:00:07: On NIC srv0, 198.51.100.7 Arp delete successful");
    EXPECT_EQ(InServer("ip neigh show 198.51.100.7 dev srv0").find("lladdr"), std::string::npos);
    EXPECT_EQ(InServer("ip route show 198.51.100.7"), "");
    EXPECT_EQ(ConnectToCamera(), ENETUNREACH);
}

TEST_F(ArpAndRoutes, EveryMacFormGivesTheSameEntry)
{
    REQUIRE_NAMESPACES();
    const char* const forms[] = {"02-00-5E-10-00-07", "02:00:5e:10:00:07", "02 00 5e 10 00 07",
                                 "02005E100007"};
    for (const char* form : forms) {
        bool set = false;
        net_.RunIn(server_, [&] { set = arp_.SetArp(kServerIp, table_, kCameraIp, form); });
        EXPECT_TRUE(set) << form;
        EXPECT_NE(InServer("ip neigh show 198.51.100.7 dev srv0").find("lladdr 02:00:5e:10:00:07"),
                  std::string::npos)
            << form;
    }
}

TEST_F(ArpAndRoutes, MissingEntriesAreNotFailures)
{
    REQUIRE_NAMESPACES();
    bool deleted = false;
    net_.RunIn(server_, [&] {
        deleted = arp_.DeleteArp(table_, "198.51.100.99", "02-00-5e-10-00-99");
    });
    EXPECT_TRUE(deleted);
    // No route existed: nothing is said about the route, only about the ARP entry.
    ASSERT_EQ(LineCount(), 1u) << AllLines();
    EXPECT_LOGGED(LogProgress, "02-00-5e-10-00-99: On NIC srv0, 198.51.100.99 Arp delete successful");

    AdapterTable empty;
    net_.RunIn(server_, [&] { deleted = arp_.DeleteArp(empty, kCameraIp, kCameraMac); });
    EXPECT_TRUE(deleted);
}

TEST_F(ArpAndRoutes, UnknownDeviceGivesFailureLines)
{
    REQUIRE_NAMESPACES();
    AdapterTable table;
    table["02-00-00-00-00-09"] = Adapter("203.0.113.1", "qnodev0");
    bool set = true;
    bool routed = false;
    net_.RunIn(server_, [&] {
        set = arp_.SetArp("203.0.113.1", table, kCameraIp, kCameraMac);
        routed = arp_.CreateRoute("203.0.113.1", table, kCameraIp, "255.255.255.255");
    });
    EXPECT_FALSE(set);
    // The kernel's refusal of a route is only logged.
    EXPECT_TRUE(routed);
    EXPECT_LOGGED(LogUnexpected, "Deletion of route 198.51.100.7 on qnodev0 failed. Error 19");
    EXPECT_LOGGED(LogFailure,
                  "02:00:5e:10:00:07: On NIC qnodev0, 198.51.100.7 Arp delete failed with error number 19");
    EXPECT_LOGGED(LogFailure,
                  "02:00:5e:10:00:07: 198.51.100.7 Arp set on NIC 203.0.113.1 failed with error No such device (19)");
    EXPECT_LOGGED(LogFailure, "198.51.100.7: Creating route on NIC 203.0.113.1 failed with error number 19");
}

TEST_F(ArpAndRoutes, AdapterAddressNoAdapterHasStillAsksTheKernel)
{
    REQUIRE_NAMESPACES();
    bool set = true;
    net_.RunIn(server_, [&] { set = arp_.SetArp("203.0.113.50", table_, kCameraIp, kCameraMac); });
    EXPECT_FALSE(set);
    // Without a device the kernel looks for a route to the camera and finds none.
    EXPECT_LOGGED(LogFailure,
                  "02:00:5e:10:00:07: 198.51.100.7 Arp set on NIC 203.0.113.50 failed with error "
                  "Network is unreachable (101)");
}

struct RefusalCase {
    std::string name;
    std::string nic;
    std::string mac;
    bool arpSet;
    bool arpDeleted;
    bool routed;
    std::vector<LoggedLine> lines;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ArpRefusals : public ArpAndRoutes, public ::testing::WithParamInterface<RefusalCase> {};

// A 16-character name would be cut to 15 by the kernel and could name another interface.
const std::string kLongName = "srv0abcdefghijk";
const std::string kTooLong = kLongName + "x";

TEST_P(ArpRefusals, RefusedBeforeTheKernelIsAsked)
{
    REQUIRE_NAMESPACES();
    const RefusalCase& c = GetParam();
    AdapterTable table;
    table["02-00-00-00-00-01"] = Adapter(kServerIp, c.nic);
    bool set = !c.arpSet;
    bool deleted = !c.arpDeleted;
    bool routed = !c.routed;
    net_.RunIn(server_, [&] {
        deleted = arp_.DeleteArp(table, kCameraIp, c.mac);
        set = arp_.SetArp(kServerIp, table, kCameraIp, c.mac);
        routed = arp_.CreateRoute(kServerIp, table, kCameraIp, "255.255.255.255");
        arp_.DeleteRouteOnNics(kCameraIp, "255.255.255.255", table);
    });
    EXPECT_EQ(set, c.arpSet);
    EXPECT_EQ(deleted, c.arpDeleted);
    EXPECT_EQ(routed, c.routed);
    for (const auto& line : c.lines) {
        EXPECT_LOGGED(line.level, line.text);
    }
    EXPECT_EQ(InServer("ip route show 198.51.100.7"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArpRefusals,
    ::testing::Values(
        RefusalCase{"TenHexDigitMac", "srv0", "02:00:5e:10:00", false, false, true,
                    {{LogFailure, "02:00:5e:10:00: 198.51.100.7 Arp delete failed. Unable to extract MAC address."},
                     {LogFailure, "02:00:5e:10:00: 198.51.100.7 Unable to parse MAC address. Arp set on NIC 192.0.2.1 failed."}}},
        RefusalCase{"NicNameOfSixteenCharacters", kTooLong, kCameraMac, false, false, false,
                    {{LogUnexpected, "02:00:5e:10:00:07: NIC name, " + kTooLong + ", too long. Skipping checks for pre-exising ARP entries."},
                     {LogFailure, "02:00:5e:10:00:07: 198.51.100.7 NIC interface name " + kTooLong + " too long. Arp set on NIC 192.0.2.1 failed."},
                     {LogFailure, "198.51.100.7: Interface name " + kTooLong + " too long. Cannot create route on NIC 192.0.2.1."},
                     {LogUnexpected, "Route 198.51.100.7: NIC name, " + kTooLong + ", too long. Skipping checks for pre-exising route entries."}}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ArpAndRoutes, FifteenCharacterNameIsUsed)
{
    REQUIRE_NAMESPACES();
    qtest::Sh("ip -n " + server_ + " link set srv0 down");
    qtest::Sh("ip -n " + server_ + " link set srv0 name " + kLongName);
    qtest::Sh("ip -n " + server_ + " link set " + kLongName + " up");
    AdapterTable table;
    table["02-00-00-00-00-01"] = Adapter(kServerIp, kLongName);
    bool set = false;
    net_.RunIn(server_, [&] {
        set = arp_.SetArp(kServerIp, table, kCameraIp, kCameraMac);
        arp_.CreateRoute(kServerIp, table, kCameraIp, "255.255.255.255");
    });
    EXPECT_TRUE(set) << AllLines();
    EXPECT_NE(InServer("ip route show 198.51.100.7").find("dev " + kLongName), std::string::npos);
}

}  // namespace
