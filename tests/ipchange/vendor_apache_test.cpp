// An Axis request against a real Digest server: an Apache of the test's own, in a namespace of
// its own on a TEST-NET address, whose static file stands in for the camera's answer. Apache
// checks the Digest uri against the request line it received, so a value that had to be
// encoded shows that both carry the same encoded text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ipchange/host_recorder.h"
#include "ipchange/http_ip_change_request.h"
#include "ipchange/ip_change_request.h"
#include "ipchange/md5_authenticator.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

const char kCamera[] = "192.0.2.80";
const char kRealm[] = "Axis Realm";
const char kUser[] = "root";
const char kPassword[] = "Apache-Cam-Pw 9";
const char kModules[] = "/usr/lib/apache2/modules";

bool WriteFile(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return out.good() && chmod(path.c_str(), mode) == 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Config(const std::string& root)
{
    std::string modules;
    for (const char* module : {"mpm_prefork", "authz_core", "authn_core", "authn_file",
                               "authz_user", "auth_digest", "mime"}) {
        modules += std::string("LoadModule ") + module + "_module " + kModules + "/mod_" +
                   module + ".so\n";
    }
    return modules + "ServerRoot \"" + root + "\"\n" + "DefaultRuntimeDir \"" + root + "\"\n" +
           "PidFile \"" + root + "/httpd.pid\"\n" + "ErrorLog \"" + root + "/error.log\"\n" +
           "CustomLog \"" + root + "/access.log\" \"%>s %r\"\n" +
           "LogLevel warn\n"
           "Listen " + kCamera + ":80\n"
           "ServerName camera.test\n"
           "User nobody\nGroup nogroup\n"
           "TypesConfig \"" + root + "/mime.types\"\n"
           "DocumentRoot \"" + root + "/htdocs\"\n"
           "<Directory \"" + root + "/htdocs\">\n"
           "  AuthType Digest\n  AuthName \"" + kRealm + "\"\n"
           "  AuthDigestProvider file\n  AuthUserFile \"" + root + "/digest.users\"\n"
           "  AuthDigestNcCheck Off\n  Require valid-user\n</Directory>\n";
}

class ApacheServer {
public:
    ApacheServer(qtest::TestNetwork& network, const std::string& ns, const std::string& root)
        : network_(network)
    {
        // A session of its own: at shutdown Apache signals its whole process group.
        pid_ = network.Spawn(ns, {"setsid", "apache2", "-f", root + "/httpd.conf", "-DFOREGROUND"},
                             root + "/stdout.log");
    }
    ~ApacheServer()
    {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                network_.Kill(pid_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        network_.Kill(pid_);
    }

private:
    qtest::TestNetwork& network_;
    pid_t pid_;
};

bool WaitForServer()
{
    for (int i = 0; i < 100; ++i) {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        inet_pton(AF_INET, kCamera, &address.sin_addr);
        const bool up = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(probe);
        if (up) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Real time: the server does not follow a fake clock.
int RunExchange(ktCamDetect::IpChangeRequest& request)
{
    request.SetStatus(ktCamDetect::IpChangeRunning, "");
    request.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (request.status == ktCamDetect::IpChangeRunning &&
           std::chrono::steady_clock::now() < deadline) {
        fd_set readSet;
        fd_set writeSet;
        fd_set exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        const int fd = request.FillFdSets(&readSet, &writeSet, &exceptSet);
        if (fd >= 0) {
            timeval wait{0, 100000};
            if (select(fd + 1, &readSet, &writeSet, &exceptSet, &wait) <= 0) {
                FD_ZERO(&readSet);
                FD_ZERO(&writeSet);
                FD_ZERO(&exceptSet);
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        request.ProcessIo(&readSet, &writeSet, &exceptSet);
    }
    return request.status;
}

TEST(VendorApache, AxisRequestWithDigestAgainstARealServer)
{
    QTEST_REQUIRE_NETNS();
    if (access("/usr/sbin/apache2", X_OK) != 0 ||
        access((std::string(kModules) + "/mod_auth_digest.so").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "apache2 with mod_auth_digest is not installed (scripts/setup.sh)";
    }
    qtest::TemporaryDirectory dir("apache-axis");
    ASSERT_TRUE(dir.Made());
    const std::string root = dir.Path();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    for (const char* sub : {"/htdocs", "/htdocs/axis-cgi", "/htdocs/axis-cgi/admin"}) {
        ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0);
    }
    ASSERT_TRUE(WriteFile(root + "/httpd.conf", Config(root), 0644));
    ASSERT_TRUE(WriteFile(root + "/mime.types", "", 0644));
    ASSERT_TRUE(WriteFile(root + "/digest.users",
                          std::string(kUser) + ":" + kRealm + ":" +
                              Md5Hex(std::string(kUser) + ":" + kRealm + ":" + kPassword) + "\n",
                          0644));
    // The camera's answer to a parameter update.
    ASSERT_TRUE(WriteFile(root + "/htdocs/axis-cgi/admin/param.cgi", "OK\n", 0644));

    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("axis");
    const std::string client = network.AddNamespace("nvr");
    network.Link(server, "cam0", std::string(kCamera) + "/24", client, "nvr0", "192.0.2.1/24");
    ApacheServer apache(network, server, root);

    network.RunIn(client, [&] {
        ASSERT_TRUE(WaitForServer()) << ReadFile(root + "/stdout.log") << ReadFile(root + "/error.log");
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
            EXPECT_EQ(RunExchange(*request), c.status) << host.Dump() << ReadFile(root + "/error.log");
            EXPECT_EQ(host.Statuses(), (std::vector<int>{3, c.status}));
            EXPECT_FALSE(host.Mentions(kPassword)) << host.Dump();
            const std::string access = ReadFile(root + "/access.log");
            EXPECT_NE(access.find("200 GET /axis-cgi/admin/param.cgi?" + c.query + " HTTP/1.0\n"),
                      std::string::npos)
                << access;
        }
    });
}

}  // namespace
