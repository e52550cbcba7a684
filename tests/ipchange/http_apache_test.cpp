// The HTTP client against a real Digest server: an Apache of the test's own, with its own
// configuration, in a namespace of its own on a TEST-NET address, reached from the client's
// namespace over a veth pair, and stopped when the test ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ipchange/http_helper.h"
#include "support/log_recorder.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

const char kServer[] = "192.0.2.80";
const char kRealm[] = "Cam Realm_1";
const char kUser[] = "admin";
const char kPassword[] = "Circle Of Life";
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
    for (const char* module :
         {"mpm_prefork", "authz_core", "authn_core", "authn_file", "authz_user",
          "auth_digest", "auth_basic", "cgi", "alias", "mime", "actions", "dir"}) {
        modules += std::string("LoadModule ") + module + "_module " + kModules + "/mod_" +
                   module + ".so\n";
    }
    return modules + "ServerRoot \"" + root + "\"\n" +
           "DefaultRuntimeDir \"" + root + "\"\n" +
           "PidFile \"" + root + "/httpd.pid\"\n" +
           "ErrorLog \"" + root + "/error.log\"\n" +
           "LogLevel warn\n"
           "Listen " + kServer + ":80\n"
           "ServerName camera.test\n"
           "User nobody\nGroup nogroup\n"
           "TypesConfig \"" + root + "/mime.types\"\n"
           "DocumentRoot \"" + root + "/htdocs\"\n"
           "ScriptAlias /cgi-bin/ \"" + root + "/cgi-bin/\"\n"
           "<Directory \"" + root + "/htdocs\">\n  Require all granted\n</Directory>\n"
           "<Directory \"" + root + "/htdocs/digest\">\n"
           "  Options +ExecCGI\n  AddHandler cgi-script .cgi\n"
           "  Script PUT /cgi-bin/put.cgi\n"
           "  AuthType Digest\n  AuthName \"" + kRealm + "\"\n"
           "  AuthDigestProvider file\n  AuthUserFile \"" + root + "/digest.users\"\n"
           "  AuthDigestNcCheck Off\n  Require valid-user\n</Directory>\n"
           "<Directory \"" + root + "/htdocs/basic\">\n"
           "  Options +ExecCGI\n  AddHandler cgi-script .cgi\n"
           "  AuthType Basic\n  AuthName \"Basic Area\"\n"
           "  AuthBasicProvider file\n  AuthUserFile \"" + root + "/basic.users\"\n"
           "  Require valid-user\n</Directory>\n"
           "<Directory \"" + root + "/cgi-bin\">\n  Require all granted\n</Directory>\n";
}

const char kParamScript[] =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "printf 'method=%s\\nquery=%s\\nuser=%s\\n' \"$REQUEST_METHOD\" \"$QUERY_STRING\" "
    "\"$REMOTE_USER\"\n";
const char kPutScript[] =
    "#!/bin/sh\n"
    "body=$(head -c \"${CONTENT_LENGTH:-0}\")\n"
    "printf 'Status: 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\n'\n"
    "printf 'put %s %s\\n' \"$REQUEST_METHOD\" \"$body\"\n";

class ApacheClient : public HttpHelper<CNameValueResponse> {
public:
    std::string path;
    std::string user = kUser;
    std::string password = kPassword;
    std::vector<std::map<std::string, std::string>> answers;
    std::vector<std::string> raw;

    bool OnTransactionDone(Transaction& transaction) override
    {
        answers.push_back(transaction.response.values);
        return transactions.size() == 1;
    }
    std::string GetPath() override { return path; }
    std::string GetUser() override { return user; }
    std::string GetPassword() override { return password; }
    std::string GetHost() override { return kServer; }
};

// 1 when every transaction completed, else the failure status; 0 when time ran out.
int Exchange(ApacheClient& client)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        fd_set readSet;
        fd_set writeSet;
        fd_set exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        const int fd = client.FillSocketSets(&readSet, &writeSet, &exceptSet);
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
        const int result = client.ProcessEvents(&readSet, &writeSet, &exceptSet);
        if (client.ErrorKind() != HttpErrorNone) {
            return HttpFailureStatus(client.ErrorKind(), client.ErrorCode());
        }
        if (client.Transactions().empty() && result != 0) {
            return 1;
        }
    }
    return 0;
}

void Queue(ApacheClient& client, int32_t method, HttpParameters parameters, std::string body = "")
{
    HttpTransaction<CNameValueResponse> transaction;
    transaction.method = method;
    transaction.parameters = std::move(parameters);
    transaction.body = std::move(body);
    transaction.contentType = method == HttpPut ? ContentXml : ContentNone;
    client.Transactions().push_back(transaction);
}

class ApacheServer {
public:
    ApacheServer(qtest::TestNetwork& network, const std::string& ns, const std::string& root)
        : network_(network)
    {
        // A session of its own: at shutdown Apache signals its whole process group, which
        // would otherwise be the test's.
        pid_ = network.Spawn(ns, {"setsid", "apache2", "-f", root + "/httpd.conf", "-DFOREGROUND"},
                             root + "/stdout.log");
    }
    // A graceful stop takes the workers with it; the kill is for one that does not stop.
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

TEST(HttpApache, DigestAndBasicAgainstARealServer)
{
    QTEST_REQUIRE_NETNS();
    if (access("/usr/sbin/apache2", X_OK) != 0 ||
        access((std::string(kModules) + "/mod_auth_digest.so").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "apache2 with mod_auth_digest is not installed (scripts/setup.sh)";
    }
    qtest::TemporaryDirectory dir("apache");
    ASSERT_TRUE(dir.Made());
    const std::string root = dir.Path();
    // The workers run as nobody and must read the tree.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    for (const char* sub : {"/htdocs", "/htdocs/digest", "/htdocs/basic", "/cgi-bin"}) {
        ASSERT_EQ(mkdir((root + sub).c_str(), 0755), 0);
    }
    ASSERT_TRUE(WriteFile(root + "/httpd.conf", Config(root), 0644));
    ASSERT_TRUE(WriteFile(root + "/mime.types", "", 0644));
    ASSERT_TRUE(WriteFile(root + "/digest.users",
                          std::string(kUser) + ":" + kRealm + ":" +
                              Md5Hex(std::string(kUser) + ":" + kRealm + ":" + kPassword) + "\n",
                          0644));
    ASSERT_TRUE(WriteFile(root + "/htdocs/digest/param.cgi", kParamScript, 0755));
    ASSERT_TRUE(WriteFile(root + "/htdocs/digest/ipAddress", "", 0644));
    ASSERT_TRUE(WriteFile(root + "/htdocs/basic/param.cgi", kParamScript, 0755));
    ASSERT_TRUE(WriteFile(root + "/cgi-bin/put.cgi", kPutScript, 0755));
    ASSERT_EQ(std::system(("htpasswd -bc '" + root + "/basic.users' " + kUser + " '" +
                           kPassword + "' >/dev/null 2>&1")
                              .c_str()),
              0);

    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("apache");
    const std::string camera = network.AddNamespace("client");
    network.Link(server, "web0", std::string(kServer) + "/24", camera, "cli0", "192.0.2.10/24");
    ApacheServer apache(network, server, root);

    network.RunIn(camera, [&] {
        qtest::LogRecorder log;
        // Apache is up once it accepts a connection.
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(80);
            inet_pton(AF_INET, kServer, &address.sin_addr);
            up = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(probe);
            if (!up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        ASSERT_TRUE(up) << ReadFile(root + "/stdout.log") << ReadFile(root + "/error.log");

        {
            // GET and then PUT on one client: one challenge, then Digest for both.
            ApacheClient client;
            client.path = "/digest/param.cgi?";
            Queue(client, HttpGet, {{"root.Network.eth0.IPAddress", "192.0.2.44"}});
            EXPECT_EQ(Exchange(client), 1) << log.Dump();
            client.path = "/digest/ipAddress";
            Queue(client, HttpPut, {}, "<IPAddress><ipAddress>192.0.2.44</ipAddress></IPAddress>");
            EXPECT_EQ(Exchange(client), 1) << log.Dump();
            ASSERT_EQ(client.answers.size(), 2u);
            EXPECT_EQ(client.answers[0]["method"], "GET");
            EXPECT_EQ(client.answers[0]["query"], "root.Network.eth0.IPAddress=192.0.2.44");
            EXPECT_EQ(client.answers[0]["user"], kUser);
            EXPECT_EQ(client.answers[1].count(
                          "put PUT <IPAddress><ipAddress>192.0.2.44</ipAddress></IPAddress>"),
                      1u);
            EXPECT_EQ(log.CountContaining("Received digest authentication challenge"), 1u);
        }
        {
            ApacheClient client;
            client.path = "/digest/param.cgi?";
            client.password = "wrong";
            Queue(client, HttpGet, {{"a", "1"}});
            EXPECT_EQ(Exchange(client), -5) << log.Dump();
        }
        {
            // Basic only: the first request's preemptive Basic header is what gets it in.
            log.Clear();
            ApacheClient client;
            client.path = "/basic/param.cgi?";
            Queue(client, HttpGet, {{"x", "y z"}});
            EXPECT_EQ(Exchange(client), 1) << log.Dump();
            ASSERT_EQ(client.answers.size(), 1u);
            EXPECT_EQ(client.answers[0]["query"], "x=y%20z");
            EXPECT_EQ(client.answers[0]["user"], kUser);
            EXPECT_EQ(log.CountContaining("challenge"), 0u);
        }
        for (const qtest::LogEntry& entry : log.Entries()) {
            EXPECT_EQ(entry.text.find(kPassword), std::string::npos) << entry.text;
        }
    });
}

}  // namespace
