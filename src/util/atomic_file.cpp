#include "util/atomic_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon {

const char* const kPendingSuffix = ".pending";

namespace {

int OpenFile(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

const FileSystemCalls kRealCalls = {OpenFile, ::write, ::fsync, ::close, ::rename};

// Only regular files: the pending name may lead to a device, whose permissions are not ours
// to change.
bool GiveMode(int fd, mode_t mode)
{
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode) || (status.st_mode & 07777) == mode) {
        return true;
    }
    return ::fchmod(fd, mode) == 0;
}

FileReplaceResult Failed(FileReplaceStep step, int error, std::size_t written)
{
    FileReplaceResult result;
    result.failed = step;
    result.error = error;
    result.written = written;
    return result;
}

// Writes bytes to the open pending file and forces them to the device; the file is closed
// afterwards in every case.
FileReplaceResult WritePendingFile(const FileSystemCalls& calls, int fd,
                                   const FileReplaceOptions& options, const std::string& bytes)
{
    FileReplaceResult result;
    if (options.exactMode && !GiveMode(fd, options.mode)) {
        result = Failed(FileReplaceStep::Permissions, errno, 0);
    }
    if (result.Replaced()) {
        int error = 0;
        result.written = WriteAll(fd, bytes.data(), bytes.size(), &error, calls);
        if (error != 0) {
            result = Failed(FileReplaceStep::Write, error, result.written);
        }
    }
    // Data the device has not confirmed is not saved, however the write calls went.
    if (result.Replaced() && calls.fsync(fd) != 0) {
        result = Failed(FileReplaceStep::Sync, errno, result.written);
    }
    if (calls.close(fd) != 0 && result.Replaced()) {
        result = Failed(FileReplaceStep::Close, errno, result.written);
    }
    if (result.Replaced() && result.written < bytes.size()) {
        result = Failed(FileReplaceStep::ShortWrite, 0, result.written);
    }
    return result;
}

// The rename is only durable once the directory entry itself has reached the device.
bool SyncDirectory(const FileSystemCalls& calls, const std::string& path)
{
    const int fd = calls.open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool synced = calls.fsync(fd) == 0;
    return calls.close(fd) == 0 && synced;
}

}  // namespace

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncDirectoryOf(const std::string& path)
{
    return SyncDirectory(kRealCalls, path);
}

std::string PendingFileName(const std::string& path)
{
    return path + kPendingSuffix;
}

const FileSystemCalls& RealFileSystemCalls()
{
    return kRealCalls;
}

std::size_t WriteAll(int fd, const void* data, std::size_t length, int* error,
                     const FileSystemCalls& calls)
{
    const char* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    int failure = 0;
    while (written < length) {
        const ssize_t n = calls.write(fd, bytes + written, length - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0) {
            break;  // the short count speaks for itself
        }
        written += static_cast<std::size_t>(n);
    }
    if (error != nullptr) {
        *error = failure;
    }
    return written;
}

FileReplaceResult ReplaceFileAtomically(const std::string& path, const std::string& bytes,
                                        const FileReplaceOptions& options)
{
    const FileSystemCalls& calls = options.calls != nullptr ? *options.calls : kRealCalls;
    const std::string pending = PendingFileName(path);
    const int fd =
        calls.open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
    if (fd < 0) {
        return Failed(FileReplaceStep::Open, errno, 0);
    }
    const FileReplaceResult written = WritePendingFile(calls, fd, options, bytes);
    if (!written.Replaced()) {
        ::unlink(pending.c_str());
        return written;
    }
    if (calls.rename(pending.c_str(), path.c_str()) != 0) {
        return Failed(FileReplaceStep::Rename, errno, written.written);
    }
    SyncDirectory(calls, path);
    return written;
}

}  // namespace quillon
