// Plays the host server: loads the real libQuillonPI.so, hands it a callback that records
// everything it sends, and feeds it documents.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "plugin/host_interface.h"

namespace qtest {

struct RecordedMessage {
    uint32_t size = 0;
    uint32_t version = 0;
    uint32_t command = 0;
    uint32_t type = 0;
    uint32_t level = 0;
    uint32_t source = 0;
    uint32_t partSize = 0;
    uint32_t partVersion = 0;
    uint32_t payloadLength = 0;
    const void* payload = nullptr;
    std::string text;  // a copy of the payload bytes (none for a release)
};

class TestHost {
public:
    explicit TestHost(std::string libraryPath = DefaultLibraryPath());
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static std::string DefaultLibraryPath();

    // dlopen and resolve the seven names; false with Error() set when that fails.
    bool Open();
    const std::string& Error() const { return error_; }

    int CallLoad();
    int CallOpen();
    int CallClose();
    int CallUnload();
    // Runs Read on a thread of its own.
    void StartRead();
    // Close, then waits for Read to return; false when it did not within the limit.
    bool CloseAndJoin(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool ReadRunning() const;
    // Waits for Read to return by itself, after Unload say; false when it did not within the
    // limit (it is then still waited for when the host is destroyed).
    bool JoinRead(std::chrono::milliseconds limit);
    // Runs Read on a thread that stays after Read returns, as a host thread that goes on to
    // serve others would, until the host is destroyed. CloseAndJoin and JoinRead do not wait
    // for it; ReadRunning tells when Read has returned.
    void StartReadOnLastingThread();
    // After CallUnload: dlclose now; true when the library is then no longer mapped.
    bool CloseLibrary();

    // While held, every release of a payload waits in the callback until it is let go, which
    // keeps Read inside the message it handles.
    void HoldReleases(bool hold);
    // Waits until count releases are waiting; false on the time limit.
    bool WaitForHeldReleases(std::size_t count, std::chrono::milliseconds limit);

    // Posts a copy of text; the copy stays alive until the plug-in releases it.
    int Write(const std::string& text, uint32_t source, bool* queued = nullptr);
    int Ioctl(uint32_t code, const std::string& text, bool* queued = nullptr);
    // Raw calls, for the ignored cases.
    int WriteRaw(HostWriteParams& params, HostWriteResult& result);
    int IoctlRaw(HostIoctlParams& params, HostIoctlResult& result);

    // The answer to the log-threshold query.
    void SetLogThreshold(int threshold);
    // Answers to documents of one command, in order; once used up the answer is 0.
    void ScriptAnswers(uint32_t command, std::deque<int> answers);

    const HostLoadResult& LoadResult() const { return loadResult_; }
    std::vector<RecordedMessage> Messages() const;
    std::vector<std::string> Documents(uint32_t command) const;
    std::vector<std::string> LogLines(int minimumLevel = 0) const;
    std::size_t ReleaseCount() const;
    std::size_t OutstandingPayloads() const;
    bool WasReleased(const void* payload) const;
    void ClearMessages();

    // Hands every later message to sink instead of keeping it, so a long test keeps nothing
    // of its own; scripted answers still apply. The sink runs on the plug-in's thread under the
    // host's lock, so it must not call the host.
    void SetMessageSink(std::function<void(const RecordedMessage&)> sink);

    // Waits until predicate holds for the recorded messages; false on the time limit. The
    // predicate sees the recorded messages themselves, not a copy, and may call any method of
    // the host; it is asked again when a message arrives, and every 20 ms for the conditions
    // it may test besides the messages.
    bool WaitFor(const std::function<bool(const std::vector<RecordedMessage>&)>& predicate,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for a message for which matches holds, looking at each recorded message once: a
    // call goes on after the message the previous call matched (from the first message after
    // ClearMessages). False on the time limit. Messages handed to a sink are never seen here.
    bool WaitForMessage(const std::function<bool(const RecordedMessage&)>& matches,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

    // CPU seconds the thread that runs Read has used so far; once Read has returned, all it
    // used. 0 before StartRead.
    double ReadThreadCpuSeconds() const;
    // How often the thread that ran Read gave up the processor to wait, once Read has
    // returned: a count of its wake-ups, which stays put where its CPU time scatters with the
    // machine's load. -1 before then.
    long ReadThreadWaits() const;

    // Pointer of the payload most recently posted.
    const void* LastPayload() const { return lastPayload_; }

private:
    static int Callback(HostMessage* message, int reserved);
    int OnMessage(const HostMessage& message);
    const char* Keep(const std::string& text);
    // Moves what the plug-in sent since the last look into messages_; viewMutex_ held.
    void Absorb() const;
    // Waits until a message arrives or until; false on the time limit.
    bool WaitForArrival(std::chrono::steady_clock::time_point until);

    std::string libraryPath_;
    std::string error_;
    void* handle_ = nullptr;
    int (*load_)(HostLoadParams*, HostLoadResult*) = nullptr;
    int (*unload_)() = nullptr;
    int (*open_)() = nullptr;
    int (*close_)() = nullptr;
    int (*read_)() = nullptr;
    int (*write_)(HostWriteParams*, HostWriteResult*) = nullptr;
    int (*ioctl_)(HostIoctlParams*, HostIoctlResult*) = nullptr;

    HostLoadResult loadResult_{};
    bool loaded_ = false;
    std::thread reader_;
    std::atomic<bool> readDone_{true};
    // The Read thread's CPU clock while it runs, and what it used once it returned; under
    // mutex_.
    bool readClockKnown_ = false;
    clockid_t readClock_{};
    double readCpuSeconds_ = 0.0;
    long readWaits_ = -1;

    // Guards messages_ and lookedAt_, the readers' side of the recording. The plug-in's thread
    // only ever appends to incoming_ under mutex_, so it never waits for a predicate that runs
    // on messages_; recursive, so that a predicate may call the host's accessors.
    mutable std::recursive_mutex viewMutex_;
    mutable std::vector<RecordedMessage> messages_;
    std::size_t lookedAt_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int threshold_ = 0;
    std::map<uint32_t, std::deque<int>> answers_;
    mutable std::vector<RecordedMessage> incoming_;
    std::function<void(const RecordedMessage&)> sink_;
    std::map<const void*, std::unique_ptr<char[]>> outstanding_;
    std::vector<const void*> released_;
    const void* lastPayload_ = nullptr;

    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    bool holding_ = false;
    std::size_t held_ = 0;

    std::thread lastingReader_;
    bool lastingReaderReleased_ = false;  // under mutex_
};

// A detection document that the plug-in marked as the last of its scans.
bool IsFinalDetection(const RecordedMessage& message);

}  // namespace qtest
