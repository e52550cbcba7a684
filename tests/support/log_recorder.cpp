/*
 * Captures what is sent through the stored host callback, so that a test can ask about log lines,
 * released buffers and silences afterwards. Constructing a recorder claims the single g_current
 * slot and swaps in the static Callback, which finds the live recorder through that slot;
 * destruction puts the earlier callback back. Messages may arrive on other threads while the test
 * reads, so the lists and gap times are guarded by the recorder's mutex and the list getters
 * return copies.
 */
#include "support/log_recorder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "plugin/host_messages.h"

namespace qtest {

namespace {

std::atomic<LogRecorder*> g_current{nullptr};

}  // namespace

LogRecorder::LogRecorder() : previous_(StoredHostCallback())
{
    LogRecorder* expected = nullptr;
    // The slot is claimed before the callback is replaced, so a second recorder throws here and
    // leaves the first one's registration untouched.
    if (!g_current.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one LogRecorder at a time");
    }
    StoreHostCallback(&LogRecorder::Callback);
}

LogRecorder::~LogRecorder()
{
    StoreHostCallback(previous_);
    g_current.store(nullptr);
}

int LogRecorder::Callback(HostMessage* message, int /*reserved*/)
{
    LogRecorder* recorder = g_current.load();
    if (recorder != nullptr) {
        const auto now = std::chrono::steady_clock::now();
        // This lock ends with the block because the branches below take the same non-recursive
        // mutex again.
        std::lock_guard<std::mutex> lock(recorder->mutex_);
        recorder->longestGap_ = std::max(
            recorder->longestGap_,
            std::chrono::duration_cast<std::chrono::milliseconds>(now - recorder->lastMessage_));
        recorder->lastMessage_ = now;
    }
    if (recorder != nullptr && message != nullptr && message->command == HostCmdReleaseBuffer) {
        std::lock_guard<std::mutex> lock(recorder->mutex_);
        recorder->released_.push_back(message->payload);
        return 0;
    }
    if (recorder == nullptr || message == nullptr || message->command != HostCmdLog ||
        message->type != HostTypeLogText) {
        return 0;
    }
    const char* text = static_cast<const char*>(message->payload);
    std::lock_guard<std::mutex> lock(recorder->mutex_);
    // strnlen reads at most payloadLength bytes, so the text needs no terminator; an earlier zero
    // byte ends it sooner.
    recorder->entries_.push_back(
        {static_cast<int>(message->level),
         text != nullptr ? std::string(text, strnlen(text, message->payloadLength)) : std::string()});
    return 0;
}

std::vector<const void*> LogRecorder::Released() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
}

std::vector<LogEntry> LogRecorder::Entries() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

std::chrono::milliseconds LogRecorder::LongestGap() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The silence still running counts too: with messages at 0 and 300 ms and a call at 1000 ms,
    // the stored gap is 300 but the result is 700.
    return std::max(longestGap_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - lastMessage_));
}

void LogRecorder::ResetGaps()
{
    std::lock_guard<std::mutex> lock(mutex_);
    longestGap_ = std::chrono::milliseconds(0);
    lastMessage_ = std::chrono::steady_clock::now();
}

// Forgets the log lines only; released buffers and gap times stay.
void LogRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

std::size_t LogRecorder::Count(int level, const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const auto& entry : entries_) {
        if (entry.level == level && entry.text == text) {
            ++count;
        }
    }
    return count;
}

std::size_t LogRecorder::CountContaining(const std::string& part) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const auto& entry : entries_) {
        if (entry.text.find(part) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

std::string LogRecorder::Dump() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const auto& entry : entries_) {
        text += std::to_string(entry.level) + ": " + entry.text + "\n";
    }
    return text;
}

}  // namespace qtest
