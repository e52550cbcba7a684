#include "support/rename_counter.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace qtest {

RenameCounter::RenameCounter(const std::string& directory, std::string name)
    : name_(std::move(name))
{
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        ADD_FAILURE() << "inotify_init1: " << std::strerror(errno);
        return;
    }
    // The kernel merges an event into an identical one still unread at the end of the queue;
    // the other half of each rename and the creation of the file renamed keep every rename's
    // arrival an event of its own.
    if (::inotify_add_watch(fd_, directory.c_str(), IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE) < 0) {
        ADD_FAILURE() << "inotify_add_watch " << directory << ": " << std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
    }
}

RenameCounter::~RenameCounter()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::size_t RenameCounter::Take()
{
    std::size_t count = 0;
    alignas(struct inotify_event) char buffer[64 * 1024];
    while (fd_ >= 0) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) {
            continue;
        }
        if (length <= 0) {
            break;  // EAGAIN: every event so far has been read
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                ADD_FAILURE() << "inotify queue overflow: renames were lost";
            }
            if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 && name_ == event->name) {
                ++count;
            }
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    return count;
}

}  // namespace qtest
