/*
 * Gives the fuzz targets a recording host, a check of the documents sent to it, and a temporary
 * directory to work in. A target calls Begin to empty the records and install the callback, runs
 * its code, then passes the host to CheckSentDocuments, which parses each document with Expat. The
 * records and the directory's path are globals, so they outlive a single input: the records are
 * reset by Begin, while the directory stays until exit or a failed check.
 */
#include "support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <expat.h>
#include <tinyxml.h>
#include <unistd.h>

#include "plugin/host_messages.h"
#include "util/xml_parse.h"

namespace qfuzz {

namespace {

void LeaveScratch();

}  // namespace

// Leaves the scratch directory itself because abort does not run atexit handlers. The message is
// flushed first, so it is out before anything else can go wrong.
void Fail(const char* file, int line, const char* check, const std::string& detail)
{
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n%s\n", file, line, check, detail.c_str());
    std::fflush(stderr);
    // libFuzzer writes the input relative to the directory it was started in.
    LeaveScratch();
    std::abort();
}

namespace {

// The callback is a static function with no context argument, so it can reach its records only
// through this one object.
RecordingHost g_host;

std::string PayloadText(const HostMessage& message)
{
    if (message.payload == nullptr) {
        return std::string();
    }
    return std::string(static_cast<const char*>(message.payload), message.payloadLength);
}

// depth counts the elements open now, deepest the most open at once: "<a><b/></a>" takes depth
// through 1, 2, 1, 0 and leaves deepest at 2.
struct ExpatState {
    int depth = 0;
    int deepest = 0;
};

void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char**)
{
    auto* state = static_cast<ExpatState*>(data);
    ++state->depth;
    if (state->depth > state->deepest) {
        state->deepest = state->depth;
    }
}

void XMLCALL OnEnd(void* data, const XML_Char*)
{
    --static_cast<ExpatState*>(data)->depth;
}

}  // namespace

RecordingHost& RecordingHost::Begin()
{
    g_host.documents.clear();
    g_host.lines.clear();
    g_host.released.clear();
    StoreHostCallback(&RecordingHost::Callback);
    return g_host;
}

// Each message's payload is copied as text during the call, except for a released buffer, where
// only the pointer is noted and nothing is freed here.
int RecordingHost::Callback(HostMessage* message, int /*reserved*/)
{
    if (message == nullptr) {
        return 0;
    }
    if (message->command == HostCmdLog) {
        if (message->type == HostTypeLogText) {
            const std::string text = PayloadText(*message);
            // c_str() cuts a log text at its first NUL. Documents below keep their full payload
            // length, so a stray NUL in one still reaches the Expat check.
            g_host.lines.push_back({static_cast<int>(message->level), text.c_str()});
        }
        return 0;
    }
    if (message->command == HostCmdReleaseBuffer) {
        g_host.released.push_back(message->payload);
        return 0;
    }
    if (message->type == HostTypeXml) {
        g_host.documents.push_back({message->command, PayloadText(*message)});
    }
    return 0;
}

std::size_t RecordingHost::LinesContaining(const std::string& part) const
{
    std::size_t count = 0;
    for (const LoggedLine& line : lines) {
        if (line.text.find(part) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// Skips the declaration before parsing, because Expat rejects one without a version. In "<?xml ?>"
// the "?>" is found at 6, so parsing starts at byte 8, and byte offsets in error count from there.
XmlShape ReadSentDocument(const std::string& text)
{
    XmlShape shape;
    std::size_t start = 0;
    if (text.compare(0, 5, "<?xml") == 0) {
        const std::size_t end = text.find("?>");
        if (end == std::string::npos) {
            shape.error = "unterminated declaration";
            return shape;
        }
        start = end + 2;
    }
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) {
        shape.error = "no parser";
        return shape;
    }
    ExpatState state;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &OnStart, &OnEnd);
    const std::string body = text.substr(start);
    if (XML_Parse(parser, body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_OK) {
        shape.wellFormed = true;
    } else {
        shape.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at byte " +
                      std::to_string(XML_GetCurrentByteIndex(parser));
    }
    // Set after a failed parse too; it then holds the depth reached before the error.
    shape.depth = state.deepest;
    XML_ParserFree(parser);
    return shape;
}

void CheckSentDocuments(const RecordingHost& host)
{
    for (const SentDocument& document : host.documents) {
        FUZZ_CHECK(document.text.compare(0, 8, "<?xml ?>") == 0,
                   "command " + std::to_string(document.command) +
                       ": not begun with the empty declaration\n" + document.text);
        const XmlShape shape = ReadSentDocument(document.text);
        FUZZ_CHECK(shape.wellFormed, "command " + std::to_string(document.command) + ": " +
                                         shape.error + "\n" + document.text);
        FUZZ_CHECK(shape.depth <= quillon::kMaxXmlDepth,
                   "depth " + std::to_string(shape.depth) + "\n" + document.text);
    }
}

// Walks by parent and sibling links instead of recursing, so a very deep tree cannot exhaust the
// stack. top itself is not counted, nor is text: "<a><b>x</b></a>" under a document gives 2,
// although x sits at level 3.
int TreeDepth(const TiXmlNode& top)
{
    int deepest = 0;
    int level = 1;
    const TiXmlNode* node = top.FirstChild();
    while (node != nullptr) {
        if (node->ToElement() != nullptr && level > deepest) {
            deepest = level;
        }
        if (node->FirstChild() != nullptr) {
            node = node->FirstChild();
            ++level;
            continue;
        }
        // Climbs until a node has a next sibling. Reaching top ends the walk, so top's own
        // siblings are never visited.
        while (node != &top && node->NextSibling() == nullptr) {
            node = node->Parent();
            --level;
        }
        node = node != &top ? node->NextSibling() : nullptr;
    }
    return deepest;
}

namespace {

std::string g_scratch;
std::string g_started;

// Moves out of the directory before deleting it. Clearing the path makes a second call do nothing,
// and the error codes keep a failure here from throwing during exit or Fail.
void LeaveScratch()
{
    if (!g_scratch.empty()) {
        std::error_code ignored;
        std::filesystem::current_path(g_started.empty() ? "/" : g_started, ignored);
        std::filesystem::remove_all(g_scratch, ignored);
        g_scratch.clear();
    }
}

}  // namespace

// Creates the directory once per process; later calls return the same path, so files from one
// input are still there for the next unless the target replaces them.
const std::string& EnterScratchDirectory()
{
    if (!g_scratch.empty()) {
        return g_scratch;
    }
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/quillon-fuzz-XXXXXX";
    // mkdtemp writes the generated name over the X characters, so pattern must be a writable
    // buffer and afterwards holds the real path.
    FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr, pattern + ": " + std::strerror(errno));
    std::error_code ignored;
    // Must be read before chdir, as LeaveScratch returns here.
    g_started = std::filesystem::current_path(ignored).string();
    FUZZ_CHECK(chdir(pattern.c_str()) == 0, pattern + ": " + std::strerror(errno));
    g_scratch = pattern;
    std::atexit(&LeaveScratch);
    return g_scratch;
}

void WriteFileBytes(const std::string& path, const uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a full disk shows in good() below.
    out.close();
    FUZZ_CHECK(out.good(), "cannot write " + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void RemoveFile(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace qfuzz
