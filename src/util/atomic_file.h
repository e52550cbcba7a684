// Replacing a file so that a crash at any moment leaves either its old or its new content.
#pragma once

#include <string>

namespace quillon {

enum class FileReplaceResult {
    Replaced,
    OpenFailed,   // the pending file could not be created; nothing was changed
    WriteFailed,  // writing, syncing or renaming failed; the target keeps its old content
};

// The name the new content is written under before it replaces path.
std::string PendingFileName(const std::string& path);

// Writes bytes to the pending file, flushes and syncs it, then renames it over path. A
// pending file that could not be written completely is removed; one that was written and
// synced but could not be renamed is left for the next load to take. error, when given,
// receives a description of the failure.
FileReplaceResult ReplaceFileAtomically(const std::string& path, const std::string& bytes,
                                        std::string* error = nullptr);

}  // namespace quillon
