// Watches one connection of the HTTP client: the retry gate for new attempts (a back-off
// timer), the inactivity rule for an open connection, and the text that announces an attempt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipchange/retry_action.h"

class SocketMonitor {
public:
    explicit SocketMonitor(const std::string& monitorName);

    // Back to the never-opened state; the next IsRetryReady answers ready.
    void Reset();
    // For every successful send and every received chunk.
    void NoteActivity();
    // A transaction completed and its connection closed: a series that moved data is over.
    void OnClose();
    bool IsRetryReady(uint32_t seconds);
    // False once seconds passed since the last activity, or since the attempt when nothing
    // moved yet.
    bool IsActive(uint32_t seconds) const;
    void SetName(const std::string& text) { name = text; }
    // Records the attempt and returns "Socket[name] Attempting open at N", N the whole seconds
    // since the series' first attempt.
    std::string OnOpenAttempt();

    // True when an attempt is open and seconds have passed since it started.
    bool OpenLongerThan(uint32_t seconds) const;
    // True when a series is running and seconds have passed since its first attempt.
    bool SeriesLongerThan(uint32_t seconds) const;

private:
    uint32_t openTime = 0;
    uint32_t lastActivity = 0;
    std::unique_ptr<ktServerShared::BackOffRetry> retry;
    bool dataTransferred = false;
    std::string name;
};
