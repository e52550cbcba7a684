// Documents that nest deeper than the limit behind tricks of the syntax, sent to the real
// library as the server sends its configuration. Each once ended the process on a stack
// overflow inside TinyXML.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "test_host.h"

namespace {

using namespace std::chrono_literals;

constexpr int kLevels = 100000;

std::string Repeat(const std::string& part, int times)
{
    std::string text;
    text.reserve(part.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

std::string HiddenNesting(const std::string& prefix, const std::string& blank)
{
    return prefix + "<Corvan x=" + blank + "\"= '\">" + Repeat("<b>", kLevels) + "'/>" +
           Repeat("</b>", kLevels) + "</Corvan>";
}

TEST(DepthRule, HiddenNestingIsRefusedAndTheHostLives)
{
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"vertical tab", HiddenNesting("", "\x0b")},
        {"form feed", HiddenNesting("", "\x0c")},
        {"byte-order mark after a declaration", HiddenNesting("<?xml ?>", "\xef\xbb\xbf")},
    };
    qtest::TestHost host;
    ASSERT_TRUE(host.Open()) << host.Error();
    ASSERT_EQ(host.CallLoad(), 0);
    host.StartRead();
    for (const auto& c : cases) {
        host.ClearMessages();
        // Counted, not looked up by address: the buffer may reuse the address of the last one.
        const std::size_t released = host.ReleaseCount();
        bool queued = false;
        host.Ioctl(2, c.text, &queued);
        ASSERT_TRUE(queued) << c.what;
        EXPECT_TRUE(host.WaitFor([&](const std::vector<qtest::RecordedMessage>&) {
            return host.ReleaseCount() > released;
        }, 10s)) << c.what;
        bool refused = false;
        for (const auto& line : host.LogLines()) {
            refused = refused ||
                      line == "Manager: host message 1 ignored: Elements nested too deeply "
                              "(exceeds the configured maximum parse depth).";
        }
        EXPECT_TRUE(refused) << c.what;
    }
    EXPECT_TRUE(host.CloseAndJoin(3s));
    EXPECT_EQ(host.CallUnload(), 0);
}

}  // namespace
