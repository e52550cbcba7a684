// The send path of the HTTP client on a local socket pair: a peer that went away must give an
// error, not SIGPIPE, and a full socket must keep the request pending, also before its first
// byte went out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ipchange/http_helper.h"
#include "ipchange/http_response_reader.h"

namespace {

class PairClient : public HttpHelper<CRawResponse> {
public:
    bool OnTransactionDone(Transaction&) override { return true; }
    std::string GetPath() override { return "/p"; }
    std::string GetUser() override { return "u"; }
    std::string GetPassword() override { return "p"; }
    std::string GetHost() override { return "192.0.2.9"; }

    void Adopt(int socket, const std::string& text)
    {
        fd = socket;
        sendBuffer = text;
        sendOffset = 0;
    }
    uint32_t Offset() const { return sendOffset; }
};

struct Pair {
    int client = -1;
    int peer = -1;
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            client = fds[0];
            peer = fds[1];
            fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pair()
    {
        if (peer >= 0) {
            close(peer);
        }
    }
};

TEST(HttpHelperSend, PeerGoneIsASendErrorNotSigpipe)
{
    Pair pair;
    ASSERT_GE(pair.client, 0);
    close(pair.peer);
    pair.peer = -1;
    PairClient client;
    client.Adopt(pair.client, "GET /p HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client.SendPending(), -1);
    EXPECT_EQ(client.ErrorKind(), HttpErrorSocket);
    EXPECT_EQ(client.ErrorCode(), EPIPE);
}

TEST(HttpHelperSend, FullSocketKeepsRequestPendingEvenBeforeFirstByte)
{
    Pair pair;
    ASSERT_GE(pair.client, 0);
    const std::string filler(65536, 'f');
    int guard = 0;
    while (send(pair.client, filler.data(), filler.size(), MSG_DONTWAIT) > 0 && ++guard < 10000) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    PairClient client;
    client.Adopt(pair.client, "GET /p HTTP/1.0\r\n\r\n");
    EXPECT_GT(client.SendPending(), 0);
    EXPECT_EQ(client.Offset(), 0u);
    EXPECT_EQ(client.ErrorKind(), HttpErrorNone);
    char drain[65536];
    while (recv(pair.peer, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    EXPECT_EQ(client.SendPending(), 0);
}

// Every split of an answer into two chunks gives the same result as the whole answer.
TEST(HttpResponseReader, EverySplitGivesTheSameAnswer)
{
    const std::vector<std::string> answers = {
        "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"R 1\", nonce=\"xyz\", "
        "qop=\"auth\"\r\n\r\n",
        "HTTP/1.1 404\r\n\r\n",
    };
    for (const std::string& answer : answers) {
        HttpResponseReader whole;
        const auto expected = whole.Consume(answer.data(), answer.size(), false);
        for (std::size_t split = 1; split < answer.size(); ++split) {
            HttpResponseReader reader;
            auto progress = reader.Consume(answer.data(), split, false);
            if (progress == HttpResponseReader::NeedMore) {
                progress = reader.Consume(answer.data() + split, answer.size() - split, false);
            }
            EXPECT_EQ(progress, expected) << answer << " split at " << split;
            EXPECT_EQ(reader.Body(), whole.Body());
            EXPECT_EQ(reader.Status(), whole.Status());
            EXPECT_EQ(reader.ChallengeNonce(), whole.ChallengeNonce());
        }
    }
}

TEST(HttpResponseReader, LengthsOutsideTheBoundCountAsNone)
{
    for (const char* length : {"1048577", "2147483648", "99999999999"}) {
        HttpResponseReader reader;
        const std::string head = std::string("HTTP/1.0 200 OK\r\nContent-Length: ") + length +
                                 "\r\n\r\nabc";
        EXPECT_EQ(reader.Consume(head.data(), head.size(), false), HttpResponseReader::NeedMore);
        EXPECT_EQ(reader.ExpectedLength(), -1);
        EXPECT_EQ(reader.Finish(false), HttpResponseReader::Complete);
        EXPECT_EQ(reader.Body(), "abc");
    }
}

}  // namespace
