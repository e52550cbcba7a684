#include "util/atomic_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

namespace {

std::string Describe(const char* what, int error)
{
    return std::string(what) + " " + std::to_string(error) + " - " + std::strerror(error);
}

void SetError(std::string* error, const char* what, int number)
{
    if (error != nullptr) {
        *error = Describe(what, number);
    }
}

bool WriteAll(int fd, const std::string& bytes, int& failure)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            return false;
        }
        if (written == 0) {
            failure = EIO;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is only durable once the directory entry itself has reached the device.
// Failing here loses nothing: the file holds the new content either way.
void SyncDirectory(const std::string& path)
{
    const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string PendingFileName(const std::string& path)
{
    return path + ".pending";
}

FileReplaceResult ReplaceFileAtomically(const std::string& path, const std::string& bytes,
                                        std::string* error)
{
    const std::string pending = PendingFileName(path);
    const int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetError(error, "create error", errno);
        return FileReplaceResult::OpenFailed;
    }
    int failure = 0;
    const char* what = nullptr;
    if (!WriteAll(fd, bytes, failure)) {
        what = "write error";
    } else if (::fsync(fd) != 0) {
        failure = errno;
        what = "sync error";
    }
    if (::close(fd) != 0 && what == nullptr) {
        failure = errno;
        what = "close error";
    }
    if (what != nullptr) {
        // An incomplete pending file must not be taken for the newest version later.
        ::unlink(pending.c_str());
        SetError(error, what, failure);
        return FileReplaceResult::WriteFailed;
    }
    if (::rename(pending.c_str(), path.c_str()) != 0) {
        SetError(error, "rename error", errno);
        return FileReplaceResult::WriteFailed;
    }
    SyncDirectory(path);
    return FileReplaceResult::Replaced;
}

}  // namespace quillon
