/*
 * Gives a test a directory of its own with a unique name and makes it the working directory, each
 * step undone by a destructor. The fixture makes the directory first and enters it second, and
 * undoes the two in reverse order. A failed step is reported through GoogleTest and leaves an
 * empty path or a false flag, which SetUp asserts on before going further.
 */
#include "support/temp_dir.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qtest {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix)
{
    // mkdtemp writes the real name over the six X's, so the pattern has to be a modifiable string.
    std::string pattern = ::testing::TempDir() + prefix + "_XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (!path_.empty()) {
        // With an error_code, a failed removal is not thrown out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& directory)
{
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        ADD_FAILURE() << "getcwd: " << std::strerror(errno);
        return;
    }
    // Saved before the move, while entered_ is set after it, so the destructor goes back only from
    // a directory it entered.
    previous_ = cwd;
    if (chdir(directory.c_str()) != 0) {
        ADD_FAILURE() << "chdir " << directory << ": " << std::strerror(errno);
        return;
    }
    entered_ = true;
}

ScopedWorkingDirectory::~ScopedWorkingDirectory()
{
    if (entered_) {
        EXPECT_EQ(chdir(previous_.c_str()), 0) << previous_ << ": " << std::strerror(errno);
    }
}

void WorkingDirectoryTest::SetUp()
{
    // Named after the suite, so a directory left by a crashed test tells whose it was.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string prefix = test != nullptr ? test->test_suite_name() : "quillon";
    std::replace(prefix.begin(), prefix.end(), '/', '_');  // parameterised suites
    directory_ = std::make_unique<TemporaryDirectory>(prefix);
    ASSERT_TRUE(directory_->Made());
    inside_ = std::make_unique<ScopedWorkingDirectory>(directory_->Path());
    ASSERT_TRUE(inside_->Entered());
}

void WorkingDirectoryTest::TearDown()
{
    inside_.reset();  // out of the directory before it goes
    directory_.reset();
}

const std::string& WorkingDirectoryTest::Directory() const
{
    static const std::string none;
    return directory_ != nullptr ? directory_->Path() : none;
}

}  // namespace qtest
