#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ipchange/http_responses.h"
#include "ipchange/http_transaction.h"

namespace {

TEST(HttpResponses, NameValueLaterLineWinsAndBareNames)
{
    CNameValueResponse response;
    DeliverBody(response, "a=1\r\nb\nc=\r\n\r\na=2\nd=x=y");
    const std::map<std::string, std::string> expected = {
        {"a", "2"}, {"b", ""}, {"c", ""}, {"d", "x=y"}};
    EXPECT_EQ(response.values, expected);
}

TEST(HttpResponses, NulBytesEndPiecesAndAreDropped)
{
    const std::string body("ab\0cd\r\n\0\0e=f", 12);
    CRawResponse raw;
    DeliverBody(raw, body);
    EXPECT_EQ(raw.text, "abcd\r\ne=f");
    CLineResponse lines;
    DeliverBody(lines, body);
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"ab", "cd", "e=f"}));
    CNameValueResponse values;
    DeliverBody(values, body);
    EXPECT_EQ(values.values.size(), 3u);
    EXPECT_EQ(values.values["e"], "f");
}

TEST(HttpTransactionText, NamesEscapeBlanksValuesAllButUnreserved)
{
    struct Case {
        HttpParameters parameters;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"a b", "c"}, {"d", "e"}}, "a%20b=c&d=e"},
        {{{"set?ip", "192.0.2.9"}}, "set?ip=192.0.2.9"},
        {{{"n", "x y&z"}}, "n=x%20y%26z"},
        {{{"network.ipv4", "10.1.2.3//"}}, "network.ipv4=10.1.2.3//"},
        {{{"u", "a:b/c-d.e_f~g"}}, "u=a:b/c-d.e_f~g"},
        {{{"Network.eth0.DnsServers[0]", "[x]"}}, "Network.eth0.DnsServers[0]=%5Bx%5D"},
        {{{"ip", "1.2.3.4&action=reboot?#\r\n"}}, "ip=1.2.3.4%26action%3Dreboot%3F%23%0D%0A"},
        {{{"v", "%20+\x7f\xc3\xa9"}}, "v=%2520%2B%7F%C3%A9"},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        WriteParams(c.parameters, out);
        EXPECT_EQ(out.str(), c.text);
    }
}

TEST(HttpTransactionText, FailureStatuses)
{
    EXPECT_EQ(HttpFailureStatus(HttpErrorNone, 0), 0);
    EXPECT_EQ(HttpFailureStatus(HttpErrorInactive, 0), -1);
    EXPECT_EQ(HttpFailureStatus(HttpErrorStatus, 401), -5);
    EXPECT_EQ(HttpFailureStatus(HttpErrorStatus, 404), -7);
    EXPECT_EQ(HttpFailureStatus(HttpErrorSocket, 111), -6);
    EXPECT_EQ(HttpFailureStatus(HttpErrorUnusable, 0), -10);
}

}  // namespace
