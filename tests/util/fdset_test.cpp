/*
 * Checks that AddToFdSet returns the higher of the descriptor and the maximum so far, and that a
 * refused descriptor leaves that maximum unchanged.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plugin/host_messages.h"
#include "support/log_recorder.h"
#include "util/fdset.h"

namespace {

TEST(FdSet, DescriptorsOutsideTheSetAreRefusedWithAFailureLine)
{
    qtest::LogRecorder log;
    fd_set set;
    FD_ZERO(&set);
    EXPECT_EQ(quillon::AddToFdSet(3, &set, -1), 3);
    EXPECT_EQ(quillon::AddToFdSet(1, &set, 3), 3);
    EXPECT_TRUE(quillon::IsFdSet(3, &set));
    EXPECT_TRUE(log.Entries().empty());
    // An fd_set holds descriptors 0 to FD_SETSIZE - 1, so FD_SETSIZE itself is the first one too
    // high.
    for (int fd : {FD_SETSIZE, FD_SETSIZE + 100, -1}) {
        log.Clear();
        EXPECT_EQ(quillon::AddToFdSet(fd, &set, 3), 3);
        const std::vector<qtest::LogEntry> lines = log.Entries();
        ASSERT_EQ(lines.size(), 1u) << fd;
        EXPECT_EQ(lines[0].level, LogFailure);
        EXPECT_FALSE(quillon::IsFdSet(fd, &set));
    }
}

}  // namespace
