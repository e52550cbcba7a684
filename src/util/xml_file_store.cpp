#include "util/xml_file_store.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <tinyxml.h>

#include "util/xml_parse.h"

namespace quillon {

const char* const kPendingSuffix = ".pending";

namespace {

// Both are built when the library is loaded, before any store operation can run.
std::mutex g_heldNamesMutex;
std::set<std::string> g_heldNames;

int OpenFile(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

const XmlStoreSystemCalls kRealCalls = {OpenFile, ::write, ::fsync, ::close, ::rename};
std::atomic<const XmlStoreSystemCalls*> g_calls{&kRealCalls};

// The GNU strerror_r returns its text; the XSI one fills the buffer.
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*)
{
    return text;
}

[[maybe_unused]] const char* StrerrorResult(int, const char* buffer)
{
    return buffer;
}

// strerror itself is not thread-safe, and saves may run on several threads.
std::string SystemText(int error)
{
    char buffer[256] = "";
    return StrerrorResult(strerror_r(error, buffer, sizeof buffer), buffer);
}

std::string Failure(const char* what, int error)
{
    std::ostringstream text;
    text << what << error << " - " << SystemText(error);
    return text.str();
}

// An owner-only file also when the pending file is left from a writer that used wider
// permissions or ran under a tighter umask. Only regular files: the pending name may lead
// to a device, whose permissions are not ours to change.
bool MakeOwnerOnly(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode) || (status.st_mode & 07777) == (S_IRUSR | S_IWUSR)) {
        return true;
    }
    return fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

// Writes all of text; the count of bytes written is reported also when a call fails.
bool WriteAll(const XmlStoreSystemCalls& calls, int fd, const std::string& text,
              std::size_t& written)
{
    written = 0;
    while (written < text.size()) {
        const ssize_t n = calls.write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;  // the short count speaks for itself
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes text to path and forces it to the device; returns the first failure, or "".
std::string WritePendingFile(const XmlStoreSystemCalls& calls, const std::string& path,
                             const std::string& text)
{
    const int fd = calls.open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
    if (fd < 0) {
        return Failure("create error ", errno);
    }
    std::string error;
    if (!MakeOwnerOnly(fd)) {
        error = Failure("create error ", errno);
    }
    std::size_t written = 0;
    if (error.empty() && !WriteAll(calls, fd, text, written)) {
        error = Failure("write error ", errno);
    }
    // Data the device has not confirmed is not saved, however the write calls went.
    if (error.empty() && calls.fsync(fd) != 0) {
        error = Failure("write error ", errno);
    }
    if (calls.close(fd) != 0 && error.empty()) {
        error = Failure("close error ", errno);
    }
    if (error.empty() && written < text.size()) {
        std::ostringstream message;
        message << "only wrote " << written << " of " << text.size() << " bytes";
        error = message.str();
    }
    return error;
}

bool Fail(XmlStoreError* error, std::string description)
{
    if (error != nullptr) {
        error->id = TiXmlBase::TIXML_ERROR_OPENING_FILE;
        error->description = std::move(description);
    }
    return false;
}

}  // namespace

XmlFileLock::XmlFileLock(std::string name) : name_(std::move(name))
{
    // Store operations are short and in practice all run on one thread, so a busy retry is
    // all the waiting this ever needs.
    for (;;) {
        std::lock_guard<std::mutex> guard(g_heldNamesMutex);
        if (g_heldNames.insert(name_).second) {
            return;
        }
    }
}

XmlFileLock::~XmlFileLock()
{
    std::lock_guard<std::mutex> guard(g_heldNamesMutex);
    g_heldNames.erase(name_);
}

const XmlStoreSystemCalls& RealXmlStoreSystemCalls()
{
    return kRealCalls;
}

const XmlStoreSystemCalls* SetXmlStoreSystemCalls(const XmlStoreSystemCalls* calls)
{
    return g_calls.exchange(calls != nullptr ? calls : &kRealCalls);
}

bool LoadFileSafely(TiXmlDocument& document, const std::string& name)
{
    const std::string pending = name + kPendingSuffix;
    XmlFileLock lock(name);
    if (LoadXmlFile(document, pending)) {
        // The pending file is complete: it is the newest version whether or not it can take
        // the name now; a save that follows replaces both.
        std::rename(pending.c_str(), name.c_str());
        return true;
    }
    // A pending file that does not parse stays; the next save overwrites it.
    if (!LoadXmlFile(document, name)) {
        document.Clear();  // no half-parsed tree for a caller that looks anyway
        return false;
    }
    return true;
}

bool SaveFileSafely(const TiXmlDocument& document, const std::string& name, XmlStoreError* error)
{
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    const std::string text = printer.Str();
    const std::string pending = name + kPendingSuffix;
    const XmlStoreSystemCalls& calls = *g_calls.load();

    XmlFileLock lock(name);
    const std::string writeError = WritePendingFile(calls, pending, text);
    if (!writeError.empty()) {
        ::unlink(pending.c_str());
        return Fail(error, writeError);
    }
    // A source that vanished (ENOENT) is a failure like any other: the text is not under
    // the name.
    if (calls.rename(pending.c_str(), name.c_str()) != 0) {
        return Fail(error, Failure("Failed to rename .xml.pending to .xml file ", errno));
    }
    if (error != nullptr) {
        *error = XmlStoreError();
    }
    return true;
}

}  // namespace quillon
