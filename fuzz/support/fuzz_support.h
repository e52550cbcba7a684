// What the fuzz targets share: a failed check that both libFuzzer and the replay program see
// as a crash, a stand-in host that keeps what the plug-in sends, a strict check of every sent
// document, and a private working directory for the plug-in's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/host_interface.h"

class TiXmlNode;

namespace qfuzz {

// Prints the check and its detail and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* file, int line, const char* check, const std::string& detail);

}  // namespace qfuzz

// detail is only built when the check fails.
#define FUZZ_CHECK(condition, detail)                                \
    do {                                                             \
        if (!(condition)) {                                          \
            ::qfuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
        }                                                            \
    } while (0)

namespace qfuzz {

struct SentDocument {
    uint32_t command;
    std::string text;
};

struct LoggedLine {
    int level;
    std::string text;
};

// The host callback while it is installed: answers the log-level query with 0, so every line
// is formatted and kept, and keeps every XML document and every released host buffer.
class RecordingHost {
public:
    // Installs the one recorder of the process and empties it.
    static RecordingHost& Begin();

    std::vector<SentDocument> documents;
    std::vector<LoggedLine> lines;
    std::vector<const void*> released;

    // Lines whose text contains part.
    std::size_t LinesContaining(const std::string& part) const;

private:
    static int Callback(HostMessage* message, int reserved);
};

struct XmlShape {
    bool wellFormed = false;
    // Nesting level of the deepest element; the root is level 1.
    int depth = 0;
    std::string error;
};

// Reads a sent document as the host reads it: its leading "<?xml ... ?>" declaration, which
// the plug-in writes without a version, is skipped, and the rest must be one well-formed
// XML 1.0 element in UTF-8.
XmlShape ReadSentDocument(const std::string& text);

// Fails unless every document begins with the empty declaration, is well-formed and is no
// deeper than the depth rule allows.
void CheckSentDocuments(const RecordingHost& host);

// Nesting level of the deepest element of a parsed tree, without recursion.
int TreeDepth(const TiXmlNode& node);

// A directory of this process's own, made on the first call under $TMPDIR (or /tmp) and
// removed when the process exits normally or a check fails; the process works inside it from
// then on, as the plug-in names its files relative to the working directory.
const std::string& EnterScratchDirectory();

void WriteFileBytes(const std::string& path, const uint8_t* data, std::size_t size);
// Empty when the file cannot be read.
std::string ReadFileBytes(const std::string& path);
void RemoveFile(const std::string& path);

}  // namespace qfuzz
