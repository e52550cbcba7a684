// An Axis request against a real Digest server: an Apache of the test's own, in a namespace of
// its own on a TEST-NET address, whose static file stands in for the camera's answer. Apache
// checks the Digest uri against the request line it received, so a value that had to be
// encoded shows that both carry the same encoded text.
#include <gtest/gtest.h>

#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ipchange/host_recorder.h"
#include "ipchange/http_ip_change_request.h"
#include "ipchange/ip_change_request.h"
#include "support/apache_server.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

const char kCamera[] = "192.0.2.80";
const char kRealm[] = "Axis Realm";
const char kUser[] = "root";
const char kPassword[] = "Apache-Cam-Pw 9";

std::string Config(const std::string& root)
{
    return qtest::ApacheConfigHead(root, kCamera,
                                   {"mpm_prefork", "authz_core", "authn_core", "authn_file",
                                    "authz_user", "auth_digest", "mime"}) +
           "CustomLog \"" + root + "/access.log\" \"%>s %r\"\n"
           "<Directory \"" + root + "/htdocs\">\n"
           "  AuthType Digest\n  AuthName \"" + kRealm + "\"\n"
           "  AuthDigestProvider file\n  AuthUserFile \"" + root + "/digest.users\"\n"
           "  AuthDigestNcCheck Off\n  Require valid-user\n</Directory>\n";
}

int RunExchange(ktCamDetect::IpChangeRequest& request)
{
    request.SetStatus(ktCamDetect::IpChangeRunning, "");
    request.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (request.status == ktCamDetect::IpChangeRunning &&
           std::chrono::steady_clock::now() < deadline) {
        qtest::RealTimePass(
            [&](fd_set* read, fd_set* write, fd_set* except) {
                return request.FillFdSets(read, write, except);
            },
            [&](fd_set* read, fd_set* write, fd_set* except) {
                return request.ProcessIo(read, write, except);
            });
    }
    return request.status;
}

TEST(VendorApache, AxisRequestWithDigestAgainstARealServer)
{
    QTEST_REQUIRE_NETNS();
    QTEST_REQUIRE_APACHE();
    qtest::TemporaryDirectory dir("apache-axis");
    ASSERT_TRUE(dir.Made());
    const std::string root = dir.Path();
    ASSERT_NO_FATAL_FAILURE(qtest::PrepareApacheRoot(
        root, {"/htdocs", "/htdocs/axis-cgi", "/htdocs/axis-cgi/admin"}, Config(root), kUser,
        kRealm, kPassword));
    // The camera's answer to a parameter update.
    ASSERT_TRUE(qtest::WriteFile(root + "/htdocs/axis-cgi/admin/param.cgi", "OK\n", 0644));

    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("axis");
    const std::string client = network.AddNamespace("nvr");
    network.Link(server, "cam0", std::string(kCamera) + "/24", client, "nvr0", "192.0.2.1/24");
    qtest::ApacheServer apache(network, server, root);

    network.RunIn(client, [&] {
        ASSERT_TRUE(qtest::WaitForApache(kCamera))
            << qtest::ReadFile(root + "/stdout.log") << qtest::ReadFile(root + "/error.log");
        struct Case {
            std::string ipTo;
            int status;
            std::string query;
        };
        const Case cases[] = {
            {"192.0.2.50", 1,
             "action=update&root.Network.BootProto=none&root.Network.IPAddress=192.0.2.50&"
             "root.Network.SubnetMask=255.255.255.0&root.Network.DefaultRouter=192.0.2.254"},
            // Not through the host's check: still one value, and the Digest uri matches it.
            {"192.0.2.50&root.Network.X=1#y z", 1,
             "action=update&root.Network.BootProto=none&root.Network.IPAddress=192.0.2.50%26"
             "root.Network.X%3D1%23y%20z&root.Network.SubnetMask=255.255.255.0&"
             "root.Network.DefaultRouter=192.0.2.254"},
        };
        for (const Case& c : cases) {
            iptest::HostRecorder host;
            ktCamDetect::IpChangeParams params;
            params.nic = "192.0.2.1";
            params.ipFrom = kCamera;
            params.mac = "00-40-8C-00-53-80";
            params.ipTo = c.ipTo;
            params.netmask = "255.255.255.0";
            params.gateway = "192.0.2.254";
            params.username = kUser;
            params.password = kPassword;
            auto request = ktCamDetect::CreateIpChangeRequest(ktCamDetect::kAxisPluginId, params,
                                                              nullptr, nullptr);
            EXPECT_EQ(RunExchange(*request), c.status)
                << host.Dump() << qtest::ReadFile(root + "/error.log");
            EXPECT_EQ(host.Statuses(), (std::vector<int>{3, c.status}));
            EXPECT_FALSE(host.Mentions(kPassword)) << host.Dump();
            const std::string line =
                "200 GET /axis-cgi/admin/param.cgi?" + c.query + " HTTP/1.0\n";
            const std::string access = qtest::WaitForLogLine(root + "/access.log", line);
            EXPECT_NE(access.find(line), std::string::npos) << access;
        }
    });
}

}  // namespace
