#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ipchange/base64.h"
#include "ipchange/http_request.h"
#include "ipchange/md5_authenticator.h"
#include "plugin/guid.h"

namespace {

struct Base64Case {
    std::string input;
    std::size_t lineLength;
    std::string expected;
};

TEST(Base64, EncodesTableOfInputs)
{
    const std::vector<Base64Case> cases = {
        {"", 0, ""},
        {"M", 0, "TQ=="},
        {"Ma", 0, "TWE="},
        {"Man", 0, "TWFu"},
        {":", 0, "Og=="},
        {"admin:secret", 0, "YWRtaW46c2VjcmV0"},
        {std::string("\xff\xfe\x00", 3), 0, "//4A"},
        // Line breaks after every 4 characters, but none after the last group.
        {"ManMan", 4, "TWFu\r\nTWFu"},
        {"ManMa", 4, "TWFu\r\nTWE="},
        {"Man", 4, "TWFu"},
        {"ManManM", 6, "TWFuTW\r\nFuTQ=="},
    };
    for (const Base64Case& c : cases) {
        bool error = true;
        const auto* in = reinterpret_cast<const unsigned char*>(c.input.data());
        const std::size_t needed = Base64Encode(in, c.input.size(), nullptr, 0, c.lineLength, &error);
        EXPECT_EQ(needed, c.expected.size()) << c.expected;
        EXPECT_FALSE(error);
        std::string out(needed + 4, '#');
        const std::size_t written =
            Base64Encode(in, c.input.size(), &out[0], needed, c.lineLength, &error);
        EXPECT_FALSE(error);
        EXPECT_EQ(written, c.expected.size());
        EXPECT_EQ(out.substr(0, written), c.expected);
        EXPECT_EQ(out.substr(written), "####") << "wrote past what it counted";
    }
}

TEST(Base64, SizeQueryWritesNothingAndSmallBufferFails)
{
    const unsigned char in[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(Base64EncodeNoWrap(in, 4, nullptr, 0), 8u);
    char out[7];
    std::memset(out, '#', sizeof out);
    bool error = false;
    EXPECT_EQ(Base64Encode(in, 4, out, sizeof out, 0, &error), 0u);
    EXPECT_TRUE(error);
    EXPECT_EQ(std::string(out, sizeof out), "#######");
}

TEST(Digest, Rfc2617ResponseVector)
{
    EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                             "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001",
                             "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// The fields of a Digest line, in the order they came, values unquoted.
std::vector<std::pair<std::string, std::string>> DigestFields(const std::string& line)
{
    const std::string prefix = "Authorization: Digest ";
    std::vector<std::pair<std::string, std::string>> fields;
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return fields;
    }
    std::size_t at = prefix.size();
    while (at < line.size()) {
        const std::size_t equals = line.find('=', at);
        if (equals == std::string::npos) {
            break;
        }
        std::string name = line.substr(at, equals - at);
        std::string value;
        at = equals + 1;
        if (at < line.size() && line[at] == '"') {
            ++at;
            while (at < line.size() && line[at] != '"') {
                if (line[at] == '\\' && at + 1 < line.size()) {
                    ++at;
                }
                value += line[at++];
            }
            ++at;
        } else {
            while (at < line.size() && line[at] != ',') {
                value += line[at++];
            }
        }
        fields.emplace_back(name, value);
        if (at < line.size() && line[at] == ',') {
            ++at;
        }
    }
    return fields;
}

TEST(CRequest, BasicUntilChallengeAlsoForEmptyCredentials)
{
    CRequest request;
    request.SetConnection("", "", "Og==");
    std::string line;
    ASSERT_TRUE(request.BuildAuthorization(line, ""));
    EXPECT_EQ(line, "Authorization: Basic Og==");
}

TEST(CRequest, DigestFieldsInOrderWithCountsTwoThenThree)
{
    CRequest request;
    request.SetConnection("ad\"m\\in", "pw", "unused");
    request.SetMethodText("GET");
    request.SetPath("/axis-cgi/admin/param.cgi?");
    request.SetRealm("Cam Realm_1");
    request.SetServerNonce("abcdef");
    for (const char* nc : {"00000002", "00000003"}) {
        request.PushBackUri("a=1");
        std::string line;
        ASSERT_TRUE(request.BuildAuthorization(line, ""));
        request.ClearUris();
        const auto fields = DigestFields(line);
        ASSERT_EQ(fields.size(), 8u) << line;
        const std::vector<std::string> order = {"username", "realm", "nonce", "uri",
                                                "cnonce", "nc", "response", "qop"};
        std::map<std::string, std::string> byName;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(fields[i].first, order[i]);
            byName[fields[i].first] = fields[i].second;
        }
        EXPECT_EQ(byName["username"], "ad\"m\\in");
        EXPECT_NE(line.find("username=\"ad\\\"m\\\\in\","), std::string::npos) << line;
        EXPECT_EQ(byName["uri"], "/axis-cgi/admin/param.cgi?a=1");
        EXPECT_EQ(byName["nc"], nc);
        EXPECT_EQ(byName["qop"], "auth");
        EXPECT_EQ(line.substr(line.size() - 11), ",qop=\"auth\"");
        EXPECT_EQ(byName["cnonce"].size(), 32u);
        EXPECT_EQ(byName["response"],
                  DigestResponse("ad\"m\\in", "Cam Realm_1", "pw", "GET", byName["uri"],
                                 "abcdef", byName["nc"], byName["cnonce"]));
    }
}

TEST(CRequest, RefusesLineBreaksInCredentials)
{
    for (const auto& credentials : std::vector<std::pair<std::string, std::string>>{
             {"ad\rmin", "pw"}, {"admin", "p\nw"}, {"x\r\nHost: evil", ""}}) {
        for (bool digest : {false, true}) {
            CRequest request;
            request.SetConnection(credentials.first, credentials.second, "dG9rZW4=");
            if (digest) {
                request.SetServerNonce("n");
            }
            std::string line = "stale";
            EXPECT_FALSE(request.BuildAuthorization(line, ""));
            EXPECT_TRUE(line.empty());
        }
    }
}

class CountedRequest : public CRequest {
public:
    void SetCount(uint32_t value) { nonceCount = value; }
};

TEST(CRequest, NonceCountWrapsToOneAndNoncesDiffer)
{
    CountedRequest request;
    request.SetConnection("u", "p", "t");
    request.SetServerNonce("n");
    request.SetCount(0xFFFFFFFEu);
    std::string line;
    ASSERT_TRUE(request.BuildAuthorization(line, ""));
    EXPECT_NE(line.find(",nc=ffffffff,"), std::string::npos) << line;
    const std::string firstNonce = request.ClientNonce();
    ASSERT_TRUE(request.BuildAuthorization(line, ""));
    EXPECT_NE(line.find(",nc=00000001,"), std::string::npos) << line;
    EXPECT_NE(request.ClientNonce(), firstNonce);
}

bool NoRandom(void*, std::size_t)
{
    return false;
}

TEST(CRequest, NoDigestWithoutRandomBytes)
{
    SetRandomSource(&NoRandom);
    SetRandomDevice("/nonexistent/random");
    CRequest request;
    request.SetConnection("u", "p", "t");
    request.SetServerNonce("n");
    std::string line;
    const bool built = request.BuildAuthorization(line, "");
    SetRandomSource(nullptr);
    SetRandomDevice(nullptr);
    EXPECT_FALSE(built);
    EXPECT_EQ(request.NonceCount(), 1u);
}

}  // namespace
