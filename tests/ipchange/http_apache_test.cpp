// The HTTP client against a real Digest server: an Apache of the test's own, with its own
// configuration, in a namespace of its own on a TEST-NET address, reached from the client's
// namespace over a veth pair, and stopped when the test ends.
#include <gtest/gtest.h>

#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ipchange/http_helper.h"
#include "support/apache_server.h"
#include "support/log_recorder.h"
#include "support/netns.h"
#include "support/temp_dir.h"

namespace {

const char kServer[] = "192.0.2.80";
const char kRealm[] = "Cam Realm_1";
const char kUser[] = "admin";
const char kPassword[] = "Circle Of Life";

std::string Config(const std::string& root)
{
    return qtest::ApacheConfigHead(root, kServer,
                                   {"mpm_prefork", "authz_core", "authn_core", "authn_file",
                                    "authz_user", "auth_digest", "auth_basic", "cgi", "alias",
                                    "mime", "actions", "dir"}) +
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
        const int result = qtest::RealTimePass(
            [&](fd_set* read, fd_set* write, fd_set* except) {
                return client.FillSocketSets(read, write, except);
            },
            [&](fd_set* read, fd_set* write, fd_set* except) {
                return client.ProcessEvents(read, write, except);
            });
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

TEST(HttpApache, DigestAndBasicAgainstARealServer)
{
    QTEST_REQUIRE_NETNS();
    QTEST_REQUIRE_APACHE();
    qtest::TemporaryDirectory dir("apache");
    ASSERT_TRUE(dir.Made());
    const std::string root = dir.Path();
    ASSERT_NO_FATAL_FAILURE(qtest::PrepareApacheRoot(
        root, {"/htdocs", "/htdocs/digest", "/htdocs/basic", "/cgi-bin"}, Config(root), kUser,
        kRealm, kPassword));
    ASSERT_TRUE(qtest::WriteFile(root + "/htdocs/digest/param.cgi", kParamScript, 0755));
    ASSERT_TRUE(qtest::WriteFile(root + "/htdocs/digest/ipAddress", "", 0644));
    ASSERT_TRUE(qtest::WriteFile(root + "/htdocs/basic/param.cgi", kParamScript, 0755));
    ASSERT_TRUE(qtest::WriteFile(root + "/cgi-bin/put.cgi", kPutScript, 0755));
    ASSERT_EQ(std::system(("htpasswd -bc '" + root + "/basic.users' " + kUser + " '" +
                           kPassword + "' >/dev/null 2>&1")
                              .c_str()),
              0);

    qtest::TestNetwork network;
    const std::string server = network.AddNamespace("apache");
    const std::string camera = network.AddNamespace("client");
    network.Link(server, "web0", std::string(kServer) + "/24", camera, "cli0", "192.0.2.10/24");
    qtest::ApacheServer apache(network, server, root);

    network.RunIn(camera, [&] {
        qtest::LogRecorder log;
        ASSERT_TRUE(qtest::WaitForApache(kServer))
            << qtest::ReadFile(root + "/stdout.log") << qtest::ReadFile(root + "/error.log");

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
