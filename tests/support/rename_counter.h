// Counts the files renamed onto one name in a directory, as every replacement through a
// pending file ends: the number of writes of that file, whatever they cost.
#pragma once

#include <cstddef>
#include <string>

namespace qtest {

class RenameCounter {
public:
    // Watches directory from now on; a watch that cannot be set is a test failure.
    RenameCounter(const std::string& directory, std::string name);
    ~RenameCounter();
    RenameCounter(const RenameCounter&) = delete;
    RenameCounter& operator=(const RenameCounter&) = delete;

    bool Watching() const { return fd_ >= 0; }
    // The renames onto the name since the last call (or since the watch began).
    std::size_t Take();

private:
    int fd_ = -1;
    std::string name_;
};

}  // namespace qtest
