// Replacing a file so that a crash or a power cut at any moment leaves either its old or its
// new content under its name. The new content is written under the name with ".pending"
// appended, forced to the storage device and then renamed over the name.
//
// Nothing here logs: each file's owner words its own failures from the result.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace quillon {

// Appended to a file name to make the name its next version is written under.
extern const char* const kPendingSuffix;

// The name the new content of path is written under before it replaces path.
std::string PendingFileName(const std::string& path);

// The system calls a replacement makes. Tests substitute them to fail in ways a real file
// system will not fail on demand (a sync that fails, a rename whose source vanished).
struct FileSystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t length);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
};

const FileSystemCalls& RealFileSystemCalls();

// Writes the length bytes at data to fd, calling again where a signal or the device took
// only part. Returns the count written; it is short of length when a call failed (error,
// when given, receives its errno) or wrote nothing (error receives 0).
std::size_t WriteAll(int fd, const void* data, std::size_t length, int* error = nullptr,
                     const FileSystemCalls& calls = RealFileSystemCalls());

// The directory that holds path's entry: "." for a name without a directory.
std::string DirectoryOf(const std::string& path);

// Forces the entries of path's directory (a new name, a removed one) to the storage device;
// false when the directory could not be opened or synced.
bool SyncDirectoryOf(const std::string& path);

// The first step of a replacement that failed.
enum class FileReplaceStep {
    None,         // the new content is under the name
    Open,         // the pending file could not be created; nothing was written
    Permissions,  // the pending file could not be given its permissions
    Write,        // a write call failed
    Sync,         // the device did not confirm the content
    Close,
    ShortWrite,   // a write call wrote nothing before all was written
    Rename,       // the pending file is complete but could not take the name
};

struct FileReplaceResult {
    FileReplaceStep failed = FileReplaceStep::None;
    int error = 0;            // errno of the failed step; 0 for None and ShortWrite
    std::size_t written = 0;  // bytes that reached the pending file

    bool Replaced() const { return failed == FileReplaceStep::None; }
};

struct FileReplaceOptions {
    // The permissions a newly created pending file gets, less the umask.
    mode_t mode = 0666;
    // Also when the umask is tighter, or the pending file was left with other permissions:
    // a regular pending file ends up with exactly mode.
    bool exactMode = false;
    const FileSystemCalls* calls = nullptr;  // null: the real ones
};

// Writes bytes to path's pending file, syncs and closes it, renames it over path and then
// syncs the directory, so that the new name survives a power cut as well; the directory's
// sync is not reported, as the file holds the new content either way. A pending file that
// was opened but not completely written and synced is removed, so a later load never takes
// it for the newest version; one that was complete but could not be renamed stays for the
// next load to take.
FileReplaceResult ReplaceFileAtomically(const std::string& path, const std::string& bytes,
                                        const FileReplaceOptions& options = FileReplaceOptions());

}  // namespace quillon
