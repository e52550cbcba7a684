#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/host_messages.h"
#include "util/fdset.h"

namespace {

std::vector<std::pair<int, std::string>> g_lines;
int RecordLog(HostMessage* m, int)
{
    if (m->type == HostTypeLogLevelQuery) {
        return 0;
    }
    g_lines.emplace_back(static_cast<int>(m->level), static_cast<const char*>(m->payload));
    return 0;
}

TEST(FdSet, DescriptorsOutsideTheSetAreRefusedWithAFailureLine)
{
    StoreHostCallback(&RecordLog);
    fd_set set;
    FD_ZERO(&set);
    EXPECT_EQ(quillon::AddToFdSet(3, &set, -1), 3);
    EXPECT_EQ(quillon::AddToFdSet(1, &set, 3), 3);
    EXPECT_TRUE(quillon::IsFdSet(3, &set));
    EXPECT_TRUE(g_lines.empty());
    for (int fd : {FD_SETSIZE, FD_SETSIZE + 100, -1}) {
        g_lines.clear();
        EXPECT_EQ(quillon::AddToFdSet(fd, &set, 3), 3);
        ASSERT_EQ(g_lines.size(), 1u) << fd;
        EXPECT_EQ(g_lines[0].first, LogFailure);
        EXPECT_FALSE(quillon::IsFdSet(fd, &set));
    }
    StoreHostCallback(nullptr);
}

}  // namespace
