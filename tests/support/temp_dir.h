// Fresh directories for tests that write files, and tests that run inside one: the plug-in
// names its files relative to the working directory, as the host runs it.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace qtest {

// A new, empty directory under the test temporary directory, removed with everything in it
// when destroyed. A directory that cannot be made is a test failure; Path() is then empty.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::string& prefix = "quillon");
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    bool Made() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Makes directory the process's working directory for its lifetime and then returns to the
// one before. Not entering it, or not getting back, is a test failure.
class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::string& directory);
    ~ScopedWorkingDirectory();
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

    bool Entered() const { return entered_; }

private:
    std::string previous_;
    bool entered_ = false;
};

// Every test runs in a fresh temporary working directory, left and removed after the test.
// A derived SetUp calls this one first and stops on a fatal failure; a derived TearDown
// calls this one last.
class WorkingDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The working directory of the test, as an absolute path.
    const std::string& Directory() const;

private:
    std::unique_ptr<TemporaryDirectory> directory_;
    std::unique_ptr<ScopedWorkingDirectory> inside_;
};

}  // namespace qtest
