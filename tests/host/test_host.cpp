/*
 * Drives the plug-in library as its host process would: it loads the shared object, resolves its
 * seven entry points, runs its blocking Read on a thread and answers its callbacks. Payloads go in
 * through Keep, which owns each buffer until the plug-in's release message comes back through
 * Callback. OnMessage records what arrives in an incoming list; readers move that list into a
 * second one before searching it, so a long search does not hold up the plug-in. Calls follow the
 * order Open, CallLoad, CallOpen, StartRead, then close, join and unload.
 */
#include "test_host.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>

namespace qtest {

namespace {
// The callback carries no pointer to its host, so the host is found here. One host at a time
// receives messages: the one whose Open ran last.
std::atomic<TestHost*> g_current{nullptr};

// Seconds used on a CPU clock, with the nanoseconds as the fraction: 2 s and 500000000 ns give
// 2.5. A clock that cannot be read counts as 0.0.
double CpuSeconds(clockid_t clock)
{
    timespec used{};
    if (clock_gettime(clock, &used) != 0) {
        return 0.0;
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// How often WaitFor asks its predicate again while nothing arrives.
constexpr std::chrono::milliseconds kRecheck(20);
}  // namespace

TestHost::TestHost(std::string libraryPath) : libraryPath_(std::move(libraryPath)) {}

// Tears down in dependency order: threads inside the library end first, then it is unloaded, then
// unmapped. Unmapping earlier would pull the code from under a running Read.
TestHost::~TestHost()
{
    // A callback still held in OnMessage would keep its thread from returning, and the joins below
    // would then wait forever.
    HoldReleases(false);
    if (reader_.joinable()) {
        CloseAndJoin();
    }
    if (lastingReader_.joinable()) {
        // Read has returned for good once the library is closed.
        if (handle_ != nullptr) {
            CallClose();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastingReaderReleased_ = true;
            changed_.notify_all();
        }
        lastingReader_.join();
    }
    if (loaded_) {
        CallUnload();
    }
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
    // Cleared only if it still names this host; another host opened since then keeps its
    // registration.
    TestHost* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

std::string TestHost::DefaultLibraryPath()
{
#ifdef QUILLON_LIBRARY_PATH
    return QUILLON_LIBRARY_PATH;
#else
    return "libQuillonPI.so";
#endif
}

// Fails when the library cannot be loaded or an entry point is absent. Missing names are gathered
// rather than stopping at the first, so the error can read "missing Load; missing IOCTL; ".
bool TestHost::Open()
{
    handle_ = dlopen(libraryPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        error_ = dlerror();
        return false;
    }
    auto resolve = [this](const char* name, auto& target) {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr) {
            error_ += std::string("missing ") + name + "; ";
        }
        target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(symbol);
    };
    resolve("Load", load_);
    resolve("Unload", unload_);
    resolve("Open", open_);
    resolve("Close", close_);
    resolve("Read", read_);
    resolve("Write", write_);
    resolve("IOCTL", ioctl_);
    // Registered before CallLoad, so that messages the plug-in sends while loading already find
    // their host.
    g_current.store(this);
    return error_.empty();
}

int TestHost::CallLoad()
{
    HostLoadParams params{};
    params.callback = &TestHost::Callback;
    std::memset(&loadResult_, 0, sizeof loadResult_);
    const int rc = load_(&params, &loadResult_);
    // Set whatever Load returned, so the destructor calls Unload after a failed Load too.
    loaded_ = true;
    return rc;
}

int TestHost::CallOpen()
{
    return open_();
}

int TestHost::CallClose()
{
    return close_();
}

int TestHost::CallUnload()
{
    // Cleared first, so the destructor does not unload a second time.
    loaded_ = false;
    return unload_();
}

void TestHost::StartRead()
{
    // Reset before the thread exists; otherwise ReadRunning could report a finished Read before
    // the new one has begun.
    readDone_.store(false);
    reader_ = std::thread([this] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            readClockKnown_ = pthread_getcpuclockid(pthread_self(), &readClock_) == 0;
        }
        read_();
        // Its clock goes with the thread, so what it used is kept before it ends.
        const double used = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        rusage usage{};
        // Voluntary context switches, the times the thread gave up the CPU to wait; -1 if the
        // figure could not be had.
        const long waits = getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : -1;
        // The totals and the done flag change under one lock, so whoever sees Read finished also
        // sees its final figures, and a waiter cannot miss the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        readClockKnown_ = false;
        readCpuSeconds_ = used;
        readWaits_ = waits;
        readDone_.store(true);
        changed_.notify_all();
    });
}

bool TestHost::ReadRunning() const
{
    return !readDone_.load();
}

// True if Read returned within the limit, or if StartRead's thread is not there to join. The
// thread from StartReadOnLastingThread is not waited for here.
bool TestHost::CloseAndJoin(std::chrono::milliseconds limit)
{
    CallClose();
    if (!reader_.joinable()) {
        return true;
    }
    bool finished;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished = changed_.wait_for(lock, limit, [this] { return readDone_.load(); });
    }
    if (!finished) {
        // Read is stuck; wait for it anyway so the process does not die under it, but report.
        reader_.join();
        return false;
    }
    reader_.join();
    return true;
}

// Waits without closing the library. After a timeout the thread stays joinable, so the call can be
// repeated.
bool TestHost::JoinRead(std::chrono::milliseconds limit)
{
    if (!reader_.joinable()) {
        return true;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return readDone_.load(); })) {
            return false;
        }
    }
    reader_.join();
    return true;
}

// Runs Read on a thread that stays alive afterwards, parked until the destructor releases it. This
// thread records no CPU time or waits.
void TestHost::StartReadOnLastingThread()
{
    readDone_.store(false);
    lastingReader_ = std::thread([this] {
        read_();
        std::unique_lock<std::mutex> lock(mutex_);
        readDone_.store(true);
        changed_.notify_all();
        changed_.wait(lock, [this] { return lastingReaderReleased_; });
    });
}

// dlclose only drops a reference, so its success proves little; the process's own memory map is
// searched for the file instead. The library path must resolve from the working directory, as
// realpath knows nothing of the loader's search path; otherwise the result is false.
bool TestHost::CloseLibrary()
{
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
    char resolved[PATH_MAX];
    if (realpath(libraryPath_.c_str(), resolved) == nullptr) {
        return false;
    }
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // A map line ends with the mapped file's path, so only the tail is compared: with a line
        // of 100 characters and a path of 40, from position 60 on.
        if (line.size() >= std::strlen(resolved) &&
            line.compare(line.size() - std::strlen(resolved), std::string::npos, resolved) == 0) {
            return false;
        }
    }
    return true;
}

// While holding, each release callback blocks inside OnMessage before it is recorded; passing
// false lets all of them go on.
void TestHost::HoldReleases(bool hold)
{
    std::lock_guard<std::mutex> lock(holdMutex_);
    holding_ = hold;
    holdChanged_.notify_all();
}

// Counts the callbacks blocked at this moment, not those held in total.
bool TestHost::WaitForHeldReleases(std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(holdMutex_);
    return holdChanged_.wait_for(lock, limit, [&] { return held_ >= count; });
}

// Registers the buffer before the plug-in is called, since its release may arrive on another
// thread before that call returns.
const char* TestHost::Keep(const std::string& text)
{
    // Exactly the text's bytes, no terminating zero: the plug-in must read only the length.
    std::unique_ptr<char[]> copy(new char[text.size() > 0 ? text.size() : 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    const char* pointer = copy.get();
    std::lock_guard<std::mutex> lock(mutex_);
    outstanding_[pointer] = std::move(copy);
    lastPayload_ = pointer;
    return pointer;
}

int TestHost::Write(const std::string& text, uint32_t source, bool* queued)
{
    HostWriteParams params{};
    HostWriteResult result{};
    params.length = static_cast<uint32_t>(text.size());
    params.payload = Keep(text);
    params.source = source;
    const int rc = write_(&params, &result);
    if (queued != nullptr) {
        *queued = result.queued == 1;
    }
    return rc;
}

int TestHost::Ioctl(uint32_t code, const std::string& text, bool* queued)
{
    HostIoctlParams params{};
    HostIoctlResult result{};
    params.code = code;
    params.length = static_cast<uint32_t>(text.size());
    params.payload = Keep(text);
    const int rc = ioctl_(&params, &result);
    if (queued != nullptr) {
        *queued = result.queued == 1;
    }
    return rc;
}

// Passes the caller's structures untouched. The payload is not registered here, so the caller must
// keep it alive for as long as the plug-in may use it.
int TestHost::WriteRaw(HostWriteParams& params, HostWriteResult& result)
{
    return write_(&params, &result);
}

int TestHost::IoctlRaw(HostIoctlParams& params, HostIoctlResult& result)
{
    return ioctl_(&params, &result);
}

void TestHost::SetLogThreshold(int threshold)
{
    std::lock_guard<std::mutex> lock(mutex_);
    threshold_ = threshold;
}

// Replaces the answers queued for a command. Each later message of that command with a payload
// takes one from the front; once they run out the answer is 0.
void TestHost::ScriptAnswers(uint32_t command, std::deque<int> answers)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[command] = std::move(answers);
}

int TestHost::Callback(HostMessage* message, int)
{
    TestHost* host = g_current.load();
    if (host == nullptr || message == nullptr) {
        return -1;
    }
    return host->OnMessage(*message);
}

// Runs on whichever plug-in thread sends the message. A release may first be held; a log level
// query is answered at once and leaves no record.
int TestHost::OnMessage(const HostMessage& message)
{
    if (message.command == HostCmdReleaseBuffer) {
        // Outside mutex_, so the other threads' calls go on meanwhile.
        std::unique_lock<std::mutex> hold(holdMutex_);
        ++held_;
        holdChanged_.notify_all();
        holdChanged_.wait(hold, [this] { return !holding_; });
        --held_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (message.command == HostCmdLog && message.type == HostTypeLogLevelQuery) {
        return threshold_;
    }
    RecordedMessage record;
    record.size = message.size;
    record.version = message.version;
    record.command = message.command;
    record.type = message.type;
    record.level = message.level;
    record.source = message.source;
    record.partSize = message.partSize;
    record.partVersion = message.partVersion;
    record.payloadLength = message.payloadLength;
    record.payload = message.payload;
    int answer = 0;
    if (message.command == HostCmdReleaseBuffer) {
        released_.push_back(message.payload);
        // Frees the buffer. The record and released_ keep only its address, which must not be read
        // through any more; an address not handed out by Keep changes nothing here.
        outstanding_.erase(message.payload);
    } else if (message.payload != nullptr) {
        record.text.assign(static_cast<const char*>(message.payload), message.payloadLength);
        auto it = answers_.find(message.command);
        if (message.command != HostCmdLog && it != answers_.end() && !it->second.empty()) {
            answer = it->second.front();
            it->second.pop_front();
        }
    }
    // The sink runs with mutex_ held, so it must not call back into methods that lock it, such as
    // ReleaseCount. Messages given to a sink never reach the list that WaitFor searches.
    if (sink_) {
        sink_(record);
    } else {
        incoming_.push_back(std::move(record));
    }
    changed_.notify_all();
    return answer;
}

void TestHost::SetMessageSink(std::function<void(const RecordedMessage&)> sink)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

// Moves new arrivals behind the ones already seen, keeping their order. The caller must hold
// viewMutex_, which guards messages_; mutex_ guards incoming_ and is always taken second.
void TestHost::Absorb() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.empty()) {
        messages_.swap(incoming_);
        return;
    }
    messages_.insert(messages_.end(), std::make_move_iterator(incoming_.begin()),
                     std::make_move_iterator(incoming_.end()));
    incoming_.clear();
}

std::vector<RecordedMessage> TestHost::Messages() const
{
    std::lock_guard<std::recursive_mutex> view(viewMutex_);
    Absorb();
    return messages_;
}

std::vector<std::string> TestHost::Documents(uint32_t command) const
{
    std::vector<std::string> documents;
    std::lock_guard<std::recursive_mutex> view(viewMutex_);
    Absorb();
    for (const auto& m : messages_) {
        if (m.command == command && m.type == HostTypeXml) {
            documents.push_back(m.text);
        }
    }
    return documents;
}

std::vector<std::string> TestHost::LogLines(int minimumLevel) const
{
    std::vector<std::string> lines;
    std::lock_guard<std::recursive_mutex> view(viewMutex_);
    Absorb();
    for (const auto& m : messages_) {
        if (m.command == HostCmdLog && m.type == HostTypeLogText &&
            static_cast<int>(m.level) >= minimumLevel) {
            // The line is the text up to its terminating zero.
            lines.push_back(std::string(m.text.c_str()));
        }
    }
    return lines;
}

// Counts releases, not distinct addresses: a reused address released twice counts as two.
std::size_t TestHost::ReleaseCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return released_.size();
}

std::size_t TestHost::OutstandingPayloads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outstanding_.size();
}

// Tells whether this address was ever released, which may have been an earlier buffer at the same
// place.
bool TestHost::WasReleased(const void* payload) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const void* p : released_) {
        if (p == payload) {
            return true;
        }
    }
    return false;
}

// Forgets the recorded messages and puts WaitForMessage back to the start; the releases and
// outstanding payloads stay.
void TestHost::ClearMessages()
{
    std::lock_guard<std::recursive_mutex> view(viewMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.clear();
    messages_.clear();
    lookedAt_ = 0;
}

bool TestHost::WaitForArrival(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, until, [this] { return !incoming_.empty(); });
}

// The predicate is tried at least once, even with a limit of zero. It runs without mutex_ and
// under a recursive lock, so it may call ReleaseCount, Documents or LogLines itself.
bool TestHost::WaitFor(const std::function<bool(const std::vector<RecordedMessage>&)>& predicate,
                       std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> view(viewMutex_);
            Absorb();
            if (predicate(messages_)) {
                return true;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Wakes at least every 20 ms, because a predicate may depend on state that notifies
        // nobody, and a notification sent just before this lock would be missed. With 5 ms left
        // the deadline ends the wait instead.
        changed_.wait_until(lock, std::min(deadline, now + kRecheck));
    }
}

// Offers each message once across calls, as lookedAt_ persists. If the third of five matches, the
// next call starts at the fourth; those passed over are not offered again.
bool TestHost::WaitForMessage(const std::function<bool(const RecordedMessage&)>& matches,
                              std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> view(viewMutex_);
            Absorb();
            while (lookedAt_ < messages_.size()) {
                if (matches(messages_[lookedAt_++])) {
                    return true;
                }
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        WaitForArrival(deadline);
    }
}

// Reads the live clock while StartRead's thread is in Read, and the saved total after it, since
// the clock vanishes with its thread.
double TestHost::ReadThreadCpuSeconds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readClockKnown_ ? CpuSeconds(readClock_) : readCpuSeconds_;
}

long TestHost::ReadThreadWaits() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return readWaits_;
}

bool IsFinalDetection(const RecordedMessage& message)
{
    if (message.command != HostCmdDetection || message.type != HostTypeXml) {
        return false;
    }
    // Only the Detection element's own attributes: its Status children carry a Last of their
    // own per adapter, and a document of many cameras is long.
    const std::size_t start = message.text.find("<Detection");
    if (start == std::string::npos) {
        return false;
    }
    const std::size_t end = message.text.find('>', start);
    if (end == std::string::npos) {
        return false;
    }
    // For <Detection Last="0"><Status Last="1"/> only the text before the first > is searched, so
    // the result is false.
    return message.text.substr(start, end - start).find("Last=\"1\"") != std::string::npos;
}

}  // namespace qtest
