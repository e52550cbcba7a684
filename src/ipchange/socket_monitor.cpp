#include "ipchange/socket_monitor.h"

#include "plugin/clock.h"

SocketMonitor::SocketMonitor(const std::string& monitorName)
    : retry(ktServerShared::BackOffRetry::Create()), name(monitorName)
{
}

void SocketMonitor::Reset()
{
    openTime = 0;
    lastActivity = 0;
    dataTransferred = false;
    retry->Clear();
}

void SocketMonitor::NoteActivity()
{
    lastActivity = GetTickCount();
    dataTransferred = true;
}

void SocketMonitor::OnClose()
{
    if (dataTransferred) {
        Reset();
    }
}

bool SocketMonitor::IsRetryReady(uint32_t seconds)
{
    retry->SetPeriod(seconds * 1000u);
    return retry->Check() == ktServerShared::RetryReady;
}

bool SocketMonitor::IsActive(uint32_t seconds) const
{
    const uint32_t since = lastActivity != 0 ? lastActivity : openTime;
    return !TimeoutElapsed(since, seconds * 1000u);
}

std::string SocketMonitor::OnOpenAttempt()
{
    openTime = GetTickCount();
    retry->MarkAttempt();
    lastActivity = 0;
    uint32_t start = 0;
    uint32_t lastAttempt = 0;
    uint32_t interval = 0;
    retry->GetTimes(start, lastAttempt, interval);
    const uint32_t seconds = static_cast<uint32_t>(lastAttempt - start) / 1000u;
    return "Socket[" + name + "] Attempting open at " + std::to_string(seconds);
}

bool SocketMonitor::OpenLongerThan(uint32_t seconds) const
{
    return openTime != 0 && TimeoutElapsed(openTime, seconds * 1000u);
}

bool SocketMonitor::SeriesLongerThan(uint32_t seconds) const
{
    uint32_t start = 0;
    uint32_t lastAttempt = 0;
    uint32_t interval = 0;
    retry->GetTimes(start, lastAttempt, interval);
    return start != 0 && TimeoutElapsed(start, seconds * 1000u);
}
