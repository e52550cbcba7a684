// Files that must survive a crash or a power cut in the middle of a write. A save goes to the
// name with ".pending" appended, is forced to the storage device and then renamed over the
// name, so the file under its own name is always one complete version, old or new; a load
// takes a pending file that parses as the newest version.
//
// The store logs nothing: a failed save reports through its result and the error record.
#pragma once

#include <string>

#include "util/atomic_file.h"

class TiXmlDocument;

namespace quillon {

// Holds one file name for the duration of a store operation, so two operations on the same
// name never overlap, from whichever threads of the process. Names are compared exactly.
// Not re-entrant: asking for a name this thread already holds waits for ever.
class XmlFileLock {
public:
    explicit XmlFileLock(std::string name);
    ~XmlFileLock();
    XmlFileLock(const XmlFileLock&) = delete;
    XmlFileLock& operator=(const XmlFileLock&) = delete;

private:
    std::string name_;
};

// A TinyXML document cannot carry a description of our own, so a failed save describes
// itself here. id is 2 (the document's "failed to open file" id) after a failure, 0 after a
// success, when the description is empty.
struct XmlStoreError {
    int id = 0;
    std::string description;
};

// True when document was loaded from name's pending file (which then takes the name) or
// from name itself; on false the document is empty. Every parse goes through
// quillon::ParseXml, depth rule included.
bool LoadFileSafely(TiXmlDocument& document, const std::string& name);

// True when the document's text is in the file under its own name. The file is readable
// and writable by its owner only. On false, error (when given) says why; the file under its
// own name is untouched.
bool SaveFileSafely(const TiXmlDocument& document, const std::string& name,
                    XmlStoreError* error = nullptr);

// The system calls a save makes. Tests substitute them to fail in ways a real file system
// will not fail on demand (a sync that fails, a rename whose source vanished).
using XmlStoreSystemCalls = FileSystemCalls;

const XmlStoreSystemCalls& RealXmlStoreSystemCalls();
// Replaces the calls every later save makes; returns the ones in use before. Not
// synchronised with running saves: set it while no save runs.
const XmlStoreSystemCalls* SetXmlStoreSystemCalls(const XmlStoreSystemCalls* calls);

}  // namespace quillon
