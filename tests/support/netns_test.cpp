/*
 * Checks a TestNetwork from end to end: two linked namespaces reach each other by ping, code
 * passed to RunIn can bind a socket, and no namespace is listed after the network is destroyed. It
 * needs root and iproute2.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/netns.h"

namespace {

TEST(TestNetwork, NamespacesTalkOverVethAndAreRemoved)
{
    QTEST_REQUIRE_NETNS();
    std::vector<std::string> made;
    {
        qtest::TestNetwork net;
        const std::string server = net.AddNamespace("server");
        const std::string camera = net.AddNamespace("camera");
        net.Link(server, "srv0", "192.0.2.1/24", camera, "cam0", "192.0.2.10/24");
        std::string out;
        EXPECT_EQ(net.Exec(server, "ping -c1 -W2 192.0.2.10", &out), 0) << out;

        int boundPort = 0;
        // A failing ASSERT returns only from this lambda, leaving boundPort at 0 for the check
        // after it.
        net.RunIn(camera, [&] {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_ANY);
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            socklen_t len = sizeof addr;
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            boundPort = ntohs(addr.sin_port);
            close(fd);
        });
        EXPECT_GT(boundPort, 0);
        // Copied out because the network is destroyed at the end of this block, before the names
        // are looked up.
        made = net.Namespaces();
    }
    std::string list;
    FILE* p = popen("ip netns list", "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) list.append(buf, n);
    pclose(p);
    for (const auto& ns : made) {
        EXPECT_EQ(list.find(ns), std::string::npos) << ns << " left behind";
    }
}

}  // namespace
