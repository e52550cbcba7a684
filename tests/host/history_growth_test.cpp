// Server configurations of large installations, handled by the real libQuillonPI.so: the port
// history file is written once per document, however many devices the document lists.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "support/netns.h"
#include "support/rename_counter.h"
#include "support/server_config_document.h"
#include "support/temp_dir.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;

const char* const kHistory = "PortHistory.json";

std::size_t HistoryEntries()
{
    std::ifstream in(kHistory, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t count = 0;
    for (auto at = text.find("\"macAddress\""); at != std::string::npos;
         at = text.find("\"macAddress\"", at + 1)) {
        ++count;
    }
    return count;
}

// Posts the document and then a marker; the marker's buffer comes back once the document has
// been handled completely, as the loop handles the host's messages one after the other. The
// releases are counted: a new buffer may have the address of one released before.
bool Handle(qtest::TestHost& host, const std::string& document)
{
    const std::size_t released = host.ReleaseCount();
    bool queued = false;
    host.Ioctl(2, document, &queued);
    if (!queued) {
        return false;
    }
    host.Ioctl(2, "<Corvan/>", &queued);
    return queued && host.WaitFor([&](const auto&) {
        return host.ReleaseCount() >= released + 2;
    }, 120s);
}

TEST(HistoryGrowth, OneHistoryWritePerServerConfiguration)
{
    QTEST_REQUIRE_NETNS();
    qtest::TestNetwork net;
    // The adapters of the documents exist nowhere; whatever the plug-in tries on them stays in
    // this namespace.
    const std::string server = net.AddNamespace("server");
    for (const int plugins : {1, 5}) {
        SCOPED_TRACE(std::to_string(plugins) + " plug-ins of 255 devices");
        qtest::TemporaryDirectory workDir("qpi-growth");
        ASSERT_TRUE(workDir.Made());
        const std::string document = qtest::LargeServerConfig(plugins);
        const std::size_t devices = static_cast<std::size_t>(plugins * qtest::kDevicesPerPlugin);
        net.RunIn(server, [&] {
            qtest::ScopedWorkingDirectory inWorkDir(workDir.Path());
            ASSERT_TRUE(inWorkDir.Entered());
            qtest::RenameCounter renames(workDir.Path(), kHistory);
            ASSERT_TRUE(renames.Watching());
            qtest::TestHost host;
            ASSERT_TRUE(host.Open()) << host.Error();
            ASSERT_EQ(host.CallLoad(), 0);
            host.CallOpen();
            EXPECT_EQ(renames.Take(), 1u) << "the empty history of the first start";
            host.StartRead();

            // First every device is new, then every one is known and its entry rewritten.
            for (const char* round : {"new devices", "the same devices again"}) {
                SCOPED_TRACE(round);
                ASSERT_TRUE(Handle(host, document));
                EXPECT_EQ(renames.Take(), 1u);
                EXPECT_EQ(HistoryEntries(), devices);
            }
            EXPECT_TRUE(host.CloseAndJoin(5s));
            host.CallUnload();
            EXPECT_EQ(renames.Take(), 0u) << "nothing was left to write at the unload";
        });
    }
}

}  // namespace
