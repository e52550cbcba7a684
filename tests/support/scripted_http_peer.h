// A scripted HTTP server for client tests: it listens on a TCP port of the calling thread's
// network namespace and plays one script per accepted connection (read the request, send
// bytes, wait for the test's clock, close or reset). It never answers anything it was not told
// to, so a test sees exactly what its client does with each answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qtest {

struct PeerAction {
    enum Kind {
        // Reads one request: the head up to the blank line and a Content-Length body.
        ReadRequest,
        // Sends bytes, in pieces of chunkSize bytes (0: at once) with a short pause between.
        Send,
        // Waits until the clock reads at least ms after the script's base.
        WaitUntil,
        // From now on sends one byte every ms of the clock, until the connection fails.
        Trickle,
        Close,
        // Closes with an RST instead of a FIN.
        Reset,
    };
    Kind kind;
    std::string bytes;
    uint32_t ms = 0;
    std::size_t chunkSize = 0;
};

using PeerScript = std::vector<PeerAction>;

PeerAction ReadRequest();
PeerAction Send(const std::string& bytes, std::size_t chunkSize = 0);
PeerAction WaitUntil(uint32_t ms);
PeerAction Trickle(uint32_t everyMs);
PeerAction CloseConnection();
PeerAction ResetConnection();

class ScriptedHttpPeer {
public:
    // clock reads the test's time in milliseconds; scripts wait on it relative to base. The
    // peer listens on bindAddress ("0.0.0.0": every address of the namespace) at port (0: one
    // the kernel picks).
    ScriptedHttpPeer(std::vector<PeerScript> scripts, std::function<uint32_t()> clock,
                     uint32_t base, const std::string& bindAddress = "127.0.0.1",
                     uint16_t port = 0);
    // Stops the peer, closing whatever is open.
    ~ScriptedHttpPeer();
    ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
    ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

    uint16_t Port() const { return port_; }
    // True while the peer waits for a connection or for the clock: only then may a test move
    // its clock on without racing the peer.
    bool Idle() const { return idle_.load(); }
    // Wakes a peer that waits for the clock.
    void ClockMoved();
    // Connections accepted so far, beyond the scripts' ones included.
    int Connections() const { return connections_.load(); }
    // Every request read, in order: head and body as they came.
    std::vector<std::string> Requests() const;
    // The address each accepted connection was made to, in order.
    std::vector<std::string> ConnectionAddresses() const;

private:
    void Run();
    void Play(int fd, const PeerScript& script);
    bool Wait(uint32_t ms);
    bool ReadOne(int fd);
    void RecordAddress(int fd);

    std::vector<PeerScript> scripts_;
    std::function<uint32_t()> clock_;
    uint32_t base_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> idle_{true};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::condition_variable clockMoved_;
    std::vector<std::string> requests_;
    std::vector<std::string> addresses_;
    std::thread thread_;
};

}  // namespace qtest
