// Stands in for the host's callback in unit tests: answers the log-threshold query with 0, so
// every line is sent, and keeps each line with its level and each released host buffer.
// Other host messages are answered with 0 and not kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/host_interface.h"

namespace qtest {

struct LogEntry {
    int level;
    std::string text;
};

// Installs itself as the host callback for its lifetime and puts the previous one back when
// destroyed. One recorder at a time; lines from any thread are kept.
class LogRecorder {
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<LogEntry> Entries() const;
    // The host buffers given back, in order.
    std::vector<const void*> Released() const;
    void Clear();
    // Lines at that level whose text equals text exactly.
    std::size_t Count(int level, const std::string& text) const;
    // Lines whose text contains part.
    std::size_t CountContaining(const std::string& part) const;
    // Every line, one per row as "level: text", for failure messages.
    std::string Dump() const;
    // The longest time the plug-in sent the host nothing at all (no message of any kind),
    // counted from construction or ResetGaps, up to now.
    std::chrono::milliseconds LongestGap() const;
    void ResetGaps();

private:
    static int Callback(HostMessage* message, int reserved);

    HostCallback previous_;
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
    std::vector<const void*> released_;
    std::chrono::steady_clock::time_point lastMessage_ = std::chrono::steady_clock::now();
    std::chrono::milliseconds longestGap_{0};
};

}  // namespace qtest
