#include "util/xml_file_store.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <tinyxml.h>

#include "util/xml_parse.h"

namespace quillon {

namespace {

// Both are built when the library is loaded, before any store operation can run.
std::mutex g_heldNamesMutex;
std::set<std::string> g_heldNames;

// Null while the real calls are in use.
std::atomic<const XmlStoreSystemCalls*> g_calls{nullptr};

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

// The store's own wording of a failed replacement of a text of length bytes.
std::string Describe(const FileReplaceResult& result, std::size_t length)
{
    switch (result.failed) {
    case FileReplaceStep::None:
        return "";
    case FileReplaceStep::Open:
    case FileReplaceStep::Permissions:
        return Failure("create error ", result.error);
    case FileReplaceStep::Write:
    case FileReplaceStep::Sync:
        return Failure("write error ", result.error);
    case FileReplaceStep::Close:
        return Failure("close error ", result.error);
    case FileReplaceStep::ShortWrite: {
        std::ostringstream text;
        text << "only wrote " << result.written << " of " << length << " bytes";
        return text.str();
    }
    case FileReplaceStep::Rename:
        // This wording whatever the name.
        return Failure("Failed to rename .xml.pending to .xml file ", result.error);
    }
    return "";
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
    return RealFileSystemCalls();
}

const XmlStoreSystemCalls* SetXmlStoreSystemCalls(const XmlStoreSystemCalls* calls)
{
    const XmlStoreSystemCalls* previous = g_calls.exchange(calls);
    return previous != nullptr ? previous : &RealFileSystemCalls();
}

bool LoadFileSafely(TiXmlDocument& document, const std::string& name)
{
    const std::string pending = PendingFileName(name);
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
    FileReplaceOptions options;
    options.mode = S_IRUSR | S_IWUSR;
    // Also when the pending file is left from a writer that used wider permissions or the
    // process runs under a tighter umask.
    options.exactMode = true;
    options.calls = g_calls.load();

    XmlFileLock lock(name);
    // A source that vanished (ENOENT) fails the rename like any other cause: the text is not
    // under the name.
    const FileReplaceResult result = ReplaceFileAtomically(name, text, options);
    if (result.failed == FileReplaceStep::Open) {
        // No pending file is left behind by a failed save, not even one it could not open.
        ::unlink(PendingFileName(name).c_str());
    }
    if (!result.Replaced()) {
        return Fail(error, Describe(result, text.size()));
    }
    if (error != nullptr) {
        *error = XmlStoreError();
    }
    return true;
}

}  // namespace quillon
