#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipchange/http_header_match.h"

namespace {

struct StatusCase {
    std::string line;
    bool matches;
    int status;
    std::string reason;
};

TEST(HeaderMatch, StatusLines)
{
    const std::vector<StatusCase> cases = {
        {"HTTP/1.1 200 OK", true, 200, "OK"},
        {"HTTP/1.0 401 Unauthorized", true, 401, "Unauthorized"},
        {"HTTP/1.1 404", true, 404, ""},
        {"HTTP/1.1 404 ", true, 404, ""},
        {"HTTP/1.1 500 Internal  Server Error", true, 500, "Internal  Server Error"},
        {"HTTP/10.25 302 Found", true, 302, "Found"},
        {"HTTP/1.1 2000 OK", false, 0, ""},
        {"HTTP/1.1 20x OK", false, 0, ""},
        {"HTTP/1.1  200 OK", false, 0, ""},
        {"HTTP/1.1 OK", false, 0, ""},
        {"HTTP/1 200 OK", false, 0, ""},
        {"HTTP/.1 200 OK", false, 0, ""},
        {"http/1.1 200 OK", false, 0, ""},
        {" HTTP/1.1 200 OK", false, 0, ""},
        {"HTTP/1.1 200\tOK", false, 0, ""},
        {"", false, 0, ""},
        {"HTTP/1.1 404 " + std::string(100000, 'x'), true, 404, std::string(100000, 'x')},
    };
    for (const StatusCase& c : cases) {
        int status = -1;
        std::string reason = "unset";
        EXPECT_EQ(MatchStatusLine(c.line, &status, &reason), c.matches) << c.line.substr(0, 40);
        if (c.matches) {
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(reason, c.reason);
        }
    }
}

struct LengthCase {
    std::string line;
    bool matches;
    int32_t length;
};

TEST(HeaderMatch, ContentLengthLines)
{
    const std::vector<LengthCase> cases = {
        {"Content-Length: 0", true, 0},
        {"Content-length: 1234", true, 1234},
        {"Content-Length: 12abc", true, 12},
        {"Content-Length: 2147483647", true, 2147483647},
        {"Content-Length: 2147483648", true, -1},
        {"Content-Length: 99999999999999999999999999", true, -1},
        {"Content-Length: -5", false, 0},
        {"Content-Length:5", false, 0},
        {"Content-Length:  5", false, 0},
        {"content-length: 5", false, 0},
        {"Content-LENGTH: 5", false, 0},
        {"X-Content-Length: 5", false, 0},
        {"Content-Length: ", false, 0},
        {"Content-Length: " + std::string(50000, '7'), true, -1},
    };
    for (const LengthCase& c : cases) {
        int32_t length = -7;
        EXPECT_EQ(MatchContentLength(c.line, &length), c.matches) << c.line.substr(0, 40);
        if (c.matches) {
            EXPECT_EQ(length, c.length) << c.line.substr(0, 40);
        }
    }
}

struct ChallengeCase {
    std::string line;
    bool matches;
    std::string realm;
    std::string nonce;
};

TEST(HeaderMatch, DigestChallengeLines)
{
    const std::vector<ChallengeCase> cases = {
        {"WWW-Authenticate: Digest realm=\"Cam Realm_1\", nonce=\"abc123\", qop=\"auth\"", true,
         "Cam Realm_1", "abc123"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"a=b/c+\", algorithm=MD5, qop=\"auth\"",
         true, "r", "a=b/c+"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"a\"b\", stale=true", true, "r", "a\"b"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", ", true, "r", "n"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\",qop=\"auth\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"\", qop=\"auth\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"a b\", qop=\"auth\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r@host\", nonce=\"n\", qop=\"auth\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"\", nonce=\"n\", qop=\"auth\"", false, "", ""},
        {"www-authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", false, "", ""},
        {"WWW-Authenticate: Basic realm=\"r\"", false, "", ""},
        {"WWW-Authenticate: Digest nonce=\"n\", realm=\"r\", qop=\"auth\"", false, "", ""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"" + std::string(60000, 'n') + "\", x",
         true, "r", std::string(60000, 'n')},
    };
    for (const ChallengeCase& c : cases) {
        std::string realm = "unset";
        std::string nonce = "unset";
        EXPECT_EQ(MatchDigestChallenge(c.line, &realm, &nonce), c.matches) << c.line.substr(0, 80);
        if (c.matches) {
            EXPECT_EQ(realm, c.realm);
            EXPECT_EQ(nonce, c.nonce);
        }
    }
}

}  // namespace
