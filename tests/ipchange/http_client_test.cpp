// The HTTP client against a scripted peer on the loopback of a namespace of the test's own,
// on the fake clock: the clock moves on only while the peer waits for it and the client's
// socket is quiet, so every timer rule is met at its exact second.
#include <gtest/gtest.h>

#include <sys/select.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ipchange/http_helper.h"
#include "plugin/clock.h"
#include "support/log_recorder.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "support/select_pass.h"

namespace {

using qtest::PeerScript;

std::atomic<uint32_t> g_now{0};
uint32_t FakeNow()
{
    return g_now.load();
}

// Starts below the top of the 32-bit clock, so the longer cases run across its wrap.
constexpr uint32_t kBase = 0xFFFFFFFFu - 90500u;
constexpr uint32_t kForever = 0xFFFFFFF0u;
const char kUser[] = "admin";
const char kPassword[] = "s3cret-Pw";
const char kPath[] = "/axis-cgi/admin/param.cgi?";

struct QueuedRequest {
    int32_t method = HttpGet;
    HttpParameters parameters;
    std::string body;
    int32_t contentType = ContentNone;
};

class ScriptedClient : public HttpHelper<CRawResponse> {
public:
    std::string host = "127.0.0.1";
    int port = 80;
    std::string user = kUser;
    std::vector<std::string> bodies;

    bool OnTransactionDone(Transaction& transaction) override
    {
        bodies.push_back(transaction.response.text);
        return transactions.size() == 1;
    }
    std::string GetPath() override { return kPath; }
    std::string GetUser() override { return user; }
    std::string GetPassword() override { return kPassword; }
    std::string GetHost() override { return host; }
    int GetPort() override { return port; }
};

struct Outcome {
    // 1 when every transaction completed, else the failure status; 0 when nothing ended.
    int status = 0;
    int errorCode = 0;
    uint32_t elapsedMs = 0;
    std::vector<std::string> bodies;
    std::vector<std::string> requests;
    int connections = 0;
    std::vector<qtest::LogEntry> log;
};

struct ClientCase {
    std::string name;
    std::vector<PeerScript> scripts;
    std::vector<QueuedRequest> requests = {QueuedRequest{HttpGet, {{"a", "1"}}, "", ContentNone}};
    std::string host = "127.0.0.1";
    // 0: the peer's port.
    int port = 0;
    int status;
    std::vector<std::string> bodies = {};
    // -1: not checked.
    int connections = -1;
    // When the outcome must come: [from, to] ms after the start; to 0 means not checked.
    uint32_t endFrom = 0;
    uint32_t endTo = 0;
    std::function<void(const Outcome&)> check = nullptr;
    std::string user = kUser;
    // Once the request is sent, select() is taken to report the socket readable on every
    // pass, also when nothing has come: each receive then finds nothing to read.
    bool readableWithoutData = false;
};

Outcome Drive(const ClientCase& c)
{
    Outcome outcome;
    qtest::LogRecorder log;
    g_now = kBase;
    SetTickSource(&FakeNow);
    {
        qtest::ScriptedHttpPeer peer(c.scripts, &FakeNow, kBase);
        ScriptedClient client;
        client.host = c.host;
        client.user = c.user;
        client.port = c.port != 0 ? c.port : peer.Port();
        for (const QueuedRequest& queued : c.requests) {
            HttpTransaction<CRawResponse> transaction;
            transaction.method = queued.method;
            transaction.parameters = queued.parameters;
            transaction.body = queued.body;
            transaction.contentType = queued.contentType;
            client.Transactions().push_back(transaction);
        }
        for (int pass = 0; pass < 20000; ++pass) {
            qtest::SelectSeen seen;
            const int result = qtest::SelectPass(
                [&](fd_set* read, fd_set* write, fd_set* except) {
                    return client.FillSocketSets(read, write, except);
                },
                [&](fd_set* read, fd_set* write, fd_set* except) {
                    if (c.readableWithoutData && client.RequestSent() && client.Socket() >= 0) {
                        FD_SET(client.Socket(), read);
                    }
                    return client.ProcessEvents(read, write, except);
                },
                20000, std::chrono::milliseconds(0), &seen);
            if (client.ErrorKind() != HttpErrorNone) {
                outcome.status = HttpFailureStatus(client.ErrorKind(), client.ErrorCode());
                outcome.errorCode = client.ErrorCode();
                break;
            }
            if (client.Transactions().empty() && result != 0) {
                outcome.status = 1;
                break;
            }
            if (seen.ready <= 0 && peer.Idle()) {
                g_now += 1000;
                peer.ClockMoved();
            } else if (seen.fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        outcome.elapsedMs = g_now - kBase;
        outcome.bodies = client.bodies;
        outcome.requests = peer.Requests();
        outcome.connections = peer.Connections();
    }
    SetTickSource(nullptr);
    outcome.log = log.Entries();
    return outcome;
}

std::string Head200(const std::string& extra = "")
{
    return "HTTP/1.0 200 OK\r\n" + extra + "\r\n";
}

std::string Challenge401(const std::string& nonce, bool stale)
{
    return "HTTP/1.1 401 Unauthorized\r\nServer: cam\r\n"
           "WWW-Authenticate: Digest realm=\"Cam Realm_1\", nonce=\"" +
           nonce + "\", qop=\"auth\"" + (stale ? ", stale=TRUE" : "") +
           "\r\nContent-Length: 0\r\n\r\n";
}

std::string AuthorizationOf(const std::string& request)
{
    const std::string name = "\r\nAuthorization: ";
    const std::size_t at = request.find(name);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t end = request.find("\r\n", at + 2);
    return request.substr(at + 2, end - at - 2);
}

std::map<std::string, std::string> DigestFields(const std::string& line)
{
    std::map<std::string, std::string> fields;
    const std::string prefix = "Authorization: Digest ";
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return fields;
    }
    std::size_t at = prefix.size();
    while (at < line.size()) {
        const std::size_t equals = line.find('=', at);
        if (equals == std::string::npos) {
            break;
        }
        const std::string name = line.substr(at, equals - at);
        at = equals + 1;
        std::string value;
        if (line[at] == '"') {
            const std::size_t close = line.find('"', at + 1);
            value = line.substr(at + 1, close - at - 1);
            at = close + 1;
        } else {
            const std::size_t comma = line.find(',', at);
            value = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            at = comma == std::string::npos ? line.size() : comma;
        }
        fields[name] = value;
        fields["#order"] += name + " ";
        if (at < line.size() && line[at] == ',') {
            ++at;
        }
    }
    return fields;
}

// The Digest header the client sent, checked against a response recomputed from its own
// fields and the nonce the peer gave.
void ExpectDigest(const std::string& request, const std::string& nonce, const std::string& nc,
                  const std::string& uri)
{
    const auto fields = DigestFields(AuthorizationOf(request));
    ASSERT_FALSE(fields.empty()) << request;
    EXPECT_EQ(fields.at("#order"), "username realm nonce uri cnonce nc response qop ");
    EXPECT_EQ(fields.at("username"), kUser);
    EXPECT_EQ(fields.at("realm"), "Cam Realm_1");
    EXPECT_EQ(fields.at("nonce"), nonce);
    EXPECT_EQ(fields.at("uri"), uri);
    EXPECT_EQ(fields.at("nc"), nc);
    EXPECT_EQ(fields.at("qop"), "auth");
    EXPECT_EQ(fields.at("response"),
              DigestResponse(kUser, "Cam Realm_1", kPassword, "GET", uri, nonce, nc,
                             fields.at("cnonce")));
}

const std::string kBasicLine = "Authorization: Basic YWRtaW46czNjcmV0LVB3";

std::vector<ClientCase> Cases()
{
    using namespace qtest;
    const std::string okBody = "root.Network.IPAddress=192.0.2.7\r\n";
    const std::string okAnswer = Head200("Content-Length: 34\r\n") + okBody;
    std::vector<ClientCase> cases;
    cases.push_back({"ManySmallChunksHeaderSplitInsideLines",
                     {{ReadRequest(), Send(okAnswer, 3), WaitUntil(kForever)}},
                     {QueuedRequest{HttpGet, {{"a", "1"}}, "", ContentNone}},
                     "127.0.0.1", 0, 1, {okBody}, 1, 0, 0, [](const Outcome& o) {
                         ASSERT_EQ(o.requests.size(), 1u);
                         EXPECT_EQ(o.requests[0], std::string("GET ") + kPath + "a=1 HTTP/1.0\r\n" +
                                                      kBasicLine + "\r\n\r\n");
                     }});
    cases.push_back({"NulByteInBody",
                     {{ReadRequest(), Send(Head200() + std::string("ab\0cd", 5)), CloseConnection()}},
                     {QueuedRequest{}}, "127.0.0.1", 0, 1, {"abcd"}});
    cases.push_back({"ContentLengthZeroCompletesWithoutClose",
                     {{ReadRequest(), Send(Head200("Content-Length: 0\r\n")), WaitUntil(kForever)}},
                     {QueuedRequest{}}, "127.0.0.1", 0, 1, {""}, 1, 0, 0});
    cases.push_back({"NoLengthBodyEndsAtClose",
                     {{ReadRequest(), Send(Head200(), 0), Send("line1\r\n", 2), Send("line2"),
                       CloseConnection()}},
                     {QueuedRequest{}}, "127.0.0.1", 0, 1, {"line1\r\nline2"}});
    cases.push_back({"CloseWithNoBytesIsAnEmptyAnswer",
                     {{ReadRequest(), CloseConnection()}}, {QueuedRequest{}}, "127.0.0.1", 0, 1,
                     {""}});
    cases.push_back(
        {"DigestChallengeThenOneResendThenNextTransaction",
         {{ReadRequest(), Send(Challenge401("n0nce/1+", false), 7), CloseConnection()},
          {ReadRequest(), Send(okAnswer), CloseConnection()},
          {ReadRequest(), Send(Head200("Content-Length: 2\r\n") + "ok"), CloseConnection()}},
         {QueuedRequest{HttpGet, {{"a", "1"}}, "", ContentNone},
          QueuedRequest{HttpGet, {{"b c", "2"}}, "", ContentNone}},
         "127.0.0.1", 0, 1, {okBody, "ok"}, 3, 0, 0, [](const Outcome& o) {
             ASSERT_EQ(o.requests.size(), 3u);
             EXPECT_EQ(AuthorizationOf(o.requests[0]), kBasicLine);
             ExpectDigest(o.requests[1], "n0nce/1+", "00000002", std::string(kPath) + "a=1");
             ExpectDigest(o.requests[2], "n0nce/1+", "00000003", std::string(kPath) + "b%20c=2");
         }});
    cases.push_back({"StaleNonceIsTaken",
                     {{ReadRequest(), Send(Challenge401("first", false)), CloseConnection()},
                      {ReadRequest(), Send(Challenge401("second", true)), CloseConnection()},
                      {ReadRequest(), Send(okAnswer), CloseConnection()}},
                     {QueuedRequest{HttpGet, {{"a", "1"}}, "", ContentNone}},
                     "127.0.0.1", 0, 1, {okBody}, 3, 0, 0, [](const Outcome& o) {
                         ASSERT_EQ(o.requests.size(), 3u);
                         ExpectDigest(o.requests[2], "second", "00000003",
                                      std::string(kPath) + "a=1");
                     }});
    std::vector<PeerScript> staleForever = {
        {ReadRequest(), Send(Challenge401("n0", false)), CloseConnection()}};
    for (int i = 1; i <= 5; ++i) {
        staleForever.push_back(
            {ReadRequest(), Send(Challenge401("n" + std::to_string(i), true)), CloseConnection()});
    }
    cases.push_back({"StaleAgainAndAgainIsCappedAtThreeResends", staleForever, {QueuedRequest{}},
                     "127.0.0.1", 0, -5, {}, 5});
    cases.push_back({"SecondChallengeWithoutStaleIs401",
                     {{ReadRequest(), Send(Challenge401("n0", false)), CloseConnection()},
                      {ReadRequest(), Send(Challenge401("n1", false)), CloseConnection()}},
                     {QueuedRequest{}}, "127.0.0.1", 0, -5, {}, 2});
    cases.push_back({"NotFoundWithReason",
                     {{ReadRequest(), Send("HTTP/1.1 404 Not Found\r\n\r\nnope"), WaitUntil(kForever)}},
                     {QueuedRequest{}}, "127.0.0.1", 0, -7, {}, 1});
    cases.push_back({"NotFoundWithoutReason",
                     {{ReadRequest(), Send("HTTP/1.1 404\r\nContent-Length: 4\r\n\r\nnope"),
                       WaitUntil(kForever)}},
                     {QueuedRequest{}}, "127.0.0.1", 0, -7, {}, 1});
    cases.push_back({"ResetByPeerDuringPut",
                     {{ReadRequest(), ResetConnection()}},
                     {QueuedRequest{HttpPut, {}, "<IPAddress/>", ContentXml}}, "127.0.0.1", 0, -6,
                     {}, 1, 0, 0, [](const Outcome& o) {
                         EXPECT_EQ(o.errorCode, ECONNRESET);
                         ASSERT_EQ(o.requests.size(), 1u);
                         EXPECT_EQ(o.requests[0], std::string("PUT ") + kPath + " HTTP/1.0\r\n" +
                                                      kBasicLine +
                                                      "\r\nContent-Length: 12\r\n"
                                                      "Content-Type: application/xml; "
                                                      "charset=\"UTF-8\"\r\n\r\n<IPAddress/>");
                     }});
    std::string bigHead = "HTTP/1.0 200 OK\r\n";
    while (bigHead.size() < 20000) {
        bigHead += "X-Padding: " + std::string(60, 'p') + "\r\n";
    }
    cases.push_back({"HeaderBlockOverTheBound",
                     {{ReadRequest(), Send(bigHead, 1000), WaitUntil(kForever)}}, {QueuedRequest{}},
                     "127.0.0.1", 0, -10, {}, 1});
    cases.push_back({"HeaderBlockJustUnderTheBound",
                     {{ReadRequest(),
                       Send(bigHead.substr(0, 16384 - 4 - 2) + "\r\n\r\nbody", 1000),
                       CloseConnection()}},
                     {QueuedRequest{}}, "127.0.0.1", 0, 1, {"body"}, 1});
    cases.push_back({"BodyPastOneMebibyte",
                     {{ReadRequest(),
                       Send(Head200("Content-Length: 5000000\r\n") + std::string(1100000, 'b'), 65536),
                       WaitUntil(kForever)}},
                     {QueuedRequest{}}, "127.0.0.1", 0, -10, {}, 1});
    cases.push_back({"SilenceForSixtySeconds",
                     {{ReadRequest(), WaitUntil(kForever)}}, {QueuedRequest{}}, "127.0.0.1", 0, -1,
                     {}, 1, 60000, 60000});
    cases.push_back({"AByteEveryFiftyNineSeconds",
                     {{ReadRequest(), Send(Head200()), Trickle(59000)}}, {QueuedRequest{}},
                     "127.0.0.1", 0, -1, {}, 1, 120000, 120000});
    const auto attemptsAt = [](const Outcome& o) {
        std::vector<int> seconds;
        for (const qtest::LogEntry& entry : o.log) {
            const std::string prefix = "Socket[HttpH] Attempting open at ";
            if (entry.level == LogDetail && entry.text.compare(0, prefix.size(), prefix) == 0) {
                seconds.push_back(std::stoi(entry.text.substr(prefix.size())));
            }
        }
        std::vector<int> expected;
        for (int s = 0; s <= 285; s += 15) {
            expected.push_back(s);
        }
        expected.push_back(315);
        EXPECT_EQ(seconds, expected);
    };
    cases.push_back({"RefusedForMoreThanFiveMinutes", {}, {QueuedRequest{}}, "127.0.0.1", 1, -6, {},
                     0, 315000, 315000, [attemptsAt](const Outcome& o) {
                         EXPECT_EQ(o.errorCode, ECONNREFUSED);
                         attemptsAt(o);
                     }});
    // Every attempt connects and sends, and its receive would block: the transaction goes
    // out again through the retry gate until the series has run for five minutes. The peer
    // holds each connection a second past its attempt, so that no receive sees its end.
    std::vector<PeerScript> heldOpen;
    for (uint32_t at = 0; at <= 315000; at += at < 285000 ? 15000 : 30000) {
        heldOpen.push_back({ReadRequest(), WaitUntil(at + 1000), CloseConnection()});
    }
    cases.push_back({"ReceiveWouldBlockForMoreThanFiveMinutes", heldOpen, {QueuedRequest{}},
                     "127.0.0.1", 0, -6, {}, 21, 315000, 315000, [attemptsAt](const Outcome& o) {
                         EXPECT_EQ(o.errorCode, EAGAIN);
                         attemptsAt(o);
                         std::size_t gaveUp = 0;
                         for (const qtest::LogEntry& entry : o.log) {
                             gaveUp += entry.level == LogFailure &&
                                       entry.text == std::string("127.0.0.1: ") + kPath +
                                                         " no connection for 300 seconds";
                         }
                         EXPECT_EQ(gaveUp, 1u);
                     }});
    cases.back().readableWithoutData = true;
    cases.push_back({"NameIsNeverLookedUp", {}, {QueuedRequest{}}, "camera.example", 80, -6, {}, 0,
                     315000, 315000, [attemptsAt](const Outcome& o) {
                         attemptsAt(o);
                         std::size_t lookups = 0;
                         for (const qtest::LogEntry& entry : o.log) {
                             lookups += entry.text.find("camera.example getaddrinfo() error") == 0;
                         }
                         EXPECT_EQ(lookups, 21u);
                     }});
    cases.push_back({"LineBreakInUserNameSendsNothing",
                     {{ReadRequest(), CloseConnection()}}, {QueuedRequest{}}, "127.0.0.1", 0, -10, {},
                     -1, 0, 0, [](const Outcome& o) {
                         for (const std::string& request : o.requests) {
                             EXPECT_EQ(request, "");
                         }
                     },
                     "admin\r\nX-Injected: 1"});
    return cases;
}

void PrintTo(const ClientCase& c, std::ostream* out)
{
    *out << c.name;
}

class HttpClientTest : public ::testing::TestWithParam<ClientCase> {};

TEST_P(HttpClientTest, EndsInItsOutcome)
{
    QTEST_REQUIRE_NETNS();
    const ClientCase& c = GetParam();
    qtest::TestNetwork network;
    const std::string ns = network.AddNamespace("http");
    Outcome outcome;
    network.RunIn(ns, [&] { outcome = Drive(c); });
    std::string dump;
    for (const qtest::LogEntry& entry : outcome.log) {
        dump += std::to_string(entry.level) + ": " + entry.text + "\n";
    }
    EXPECT_EQ(outcome.status, c.status) << dump;
    if (c.status == 1) {
        EXPECT_EQ(outcome.bodies, c.bodies);
    }
    if (c.connections >= 0) {
        EXPECT_EQ(outcome.connections, c.connections);
    }
    if (c.endTo != 0) {
        EXPECT_GE(outcome.elapsedMs, c.endFrom);
        EXPECT_LE(outcome.elapsedMs, c.endTo);
    }
    for (const qtest::LogEntry& entry : outcome.log) {
        EXPECT_EQ(entry.text.find(kPassword), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("YWRtaW46"), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find("Authorization"), std::string::npos) << entry.text;
    }
    if (c.check) {
        c.check(outcome);
    }
}

INSTANTIATE_TEST_SUITE_P(ScriptedPeer, HttpClientTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ClientCase>& info) {
                             return info.param.name;
                         });

}  // namespace
