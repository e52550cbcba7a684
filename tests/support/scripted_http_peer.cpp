/*
 * Plays prepared scripts to HTTP clients from one background thread. Run accepts connections one
 * at a time and hands each to Play with the next script, so a further client waits in the listen
 * queue until the current script ends. Play carries out the actions in order and stops at the
 * first that fails or closes the connection. Timed steps follow the test's clock rather than real
 * time, and the blocking waits are cut into short polls so that stop_ is soon noticed. The mutex
 * guards the recorded requests and addresses and pairs with clockMoved_.
 */
#include "support/scripted_http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace qtest {

namespace {

constexpr int kPollMs = 5;
// A client that neither sends nor closes for this long has failed the test anyway.
constexpr auto kReadLimit = std::chrono::seconds(10);

PeerAction Make(PeerAction::Kind kind)
{
    PeerAction action;
    action.kind = kind;
    return action;
}

std::size_t ContentLength(const std::string& head)
{
    // The leading line break makes the name match only at the start of a header line, in exactly
    // this spelling. Without the header the body counts as empty.
    const std::string name = "\r\nContent-Length: ";
    const std::size_t at = head.find(name);
    if (at == std::string::npos) {
        return 0;
    }
    return static_cast<std::size_t>(std::stoul(head.substr(at + name.size())));
}

}  // namespace

PeerAction ReadRequest()
{
    return Make(PeerAction::ReadRequest);
}

PeerAction Send(const std::string& bytes, std::size_t chunkSize)
{
    PeerAction action = Make(PeerAction::Send);
    action.bytes = bytes;
    action.chunkSize = chunkSize;
    return action;
}

PeerAction WaitUntil(uint32_t ms)
{
    PeerAction action = Make(PeerAction::WaitUntil);
    action.ms = ms;
    return action;
}

PeerAction Trickle(uint32_t everyMs)
{
    PeerAction action = Make(PeerAction::Trickle);
    action.ms = everyMs;
    return action;
}

PeerAction CloseConnection()
{
    return Make(PeerAction::Close);
}

PeerAction ResetConnection()
{
    return Make(PeerAction::Reset);
}

ScriptedHttpPeer::ScriptedHttpPeer(std::vector<PeerScript> scripts,
                                   std::function<uint32_t()> clock, uint32_t base,
                                   const std::string& bindAddress, uint16_t port)
    : scripts_(std::move(scripts)), clock_(std::move(clock)), base_(base)
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("peer: socket failed");
    }
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    // getsockname fills in the port the kernel chose when port is 0. A failure closes the socket
    // here because the destructor does not run after a throwing constructor.
    if (inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(listenFd_);
        throw std::runtime_error("peer: cannot listen on " + bindAddress);
    }
    port_ = ntohs(address.sin_port);
    // The thread is started from the caller's thread, so it lives in the caller's namespace.
    thread_ = std::thread([this] { Run(); });
}

ScriptedHttpPeer::~ScriptedHttpPeer()
{
    stop_ = true;
    clockMoved_.notify_all();
    // The thread must have ended before the listening socket is closed, as Run still polls it.
    thread_.join();
    close(listenFd_);
}

void ScriptedHttpPeer::ClockMoved()
{
    // Wait holds this mutex from reading the clock until it sleeps, so a notification cannot slip
    // in between. Move the clock first, then call this.
    std::lock_guard<std::mutex> lock(mutex_);
    clockMoved_.notify_all();
}

std::vector<std::string> ScriptedHttpPeer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> ScriptedHttpPeer::ConnectionAddresses() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return addresses_;
}

void ScriptedHttpPeer::RecordAddress(int fd)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    char text[INET_ADDRSTRLEN] = "";
    // On an accepted socket this is the local address the client connected to, which tells
    // connections apart when listening on 0.0.0.0. A failure records an empty string, keeping one
    // entry per connection.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    addresses_.push_back(text);
}

void ScriptedHttpPeer::Run()
{
    std::size_t next = 0;
    while (!stop_) {
        idle_ = true;
        pollfd waiting{listenFd_, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0) {
            continue;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        idle_ = false;
        // Recorded before the count goes up, so a test that sees n connections also finds n
        // addresses.
        RecordAddress(fd);
        ++connections_;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Connections beyond the last script are accepted, counted and closed at once.
        if (next < scripts_.size()) {
            Play(fd, scripts_[next++]);
        } else {
            close(fd);
        }
    }
}

bool ScriptedHttpPeer::Wait(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The unsigned difference stays right when the clock wraps: base 0xFFFFFF00 and clock 0x100
    // give 512 ms elapsed. clock_ runs here with mutex_ held, so it must not call ClockMoved,
    // Requests or ConnectionAddresses.
    while (!stop_ && static_cast<uint32_t>(clock_() - base_) < ms) {
        idle_ = true;
        clockMoved_.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    idle_ = false;
    return !stop_;
}

bool ScriptedHttpPeer::ReadOne(int fd)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kReadLimit;
    // npos means the blank line has not arrived yet. With the blank line at offset 100 and a
    // Content-Length of 20, wanted becomes 100 + 4 + 20 = 124.
    std::size_t wanted = std::string::npos;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        if (wanted == std::string::npos) {
            const std::size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos) {
                wanted = end + 4 + ContentLength(text.substr(0, end + 2));
            }
        }
        if (wanted != std::string::npos && text.size() >= wanted) {
            break;
        }
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, kPollMs) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // An incomplete request is recorded too, even an empty one; the false result then makes Play
    // end the script.
    requests_.push_back(text);
    return wanted != std::string::npos && text.size() >= wanted;
}

void ScriptedHttpPeer::Play(int fd, const PeerScript& script)
{
    bool open = true;
    for (const PeerAction& action : script) {
        if (!open || stop_) {
            break;
        }
        switch (action.kind) {
        case PeerAction::ReadRequest:
            open = ReadOne(fd);
            break;
        case PeerAction::Send: {
            const std::size_t piece = action.chunkSize == 0 ? action.bytes.size() : action.chunkSize;
            // Ten bytes with a chunkSize of 4 go out as 4, 4 and 2.
            for (std::size_t at = 0; open && at < action.bytes.size(); at += piece) {
                const std::size_t size = std::min(piece, action.bytes.size() - at);
                // MSG_NOSIGNAL turns a connection closed by the client into a failed send instead
                // of a SIGPIPE that would kill the test process.
                open = send(fd, action.bytes.data() + at, size, MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(size);
                if (action.chunkSize != 0) {
                    // Gives the client time to read each piece on its own.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            break;
        }
        case PeerAction::WaitUntil:
            open = Wait(action.ms);
            break;
        case PeerAction::Trickle: {
            // Starting at 300 with ms 100, bytes are due at 400, 500 and so on. Due times advance
            // by fixed steps, so a clock that jumps to 650 releases three bytes in a row. Actions
            // after a Trickle are not reached.
            uint32_t next = static_cast<uint32_t>(clock_() - base_) + action.ms;
            while (open && Wait(next)) {
                open = send(fd, "x", 1, MSG_NOSIGNAL) == 1;
                next += action.ms;
            }
            break;
        }
        case PeerAction::Close:
            close(fd);
            open = false;
            // Keeps the close at the end from hitting a descriptor number that may have been
            // reused.
            fd = -1;
            break;
        case PeerAction::Reset: {
            // Lingering switched on with a time of zero makes close drop the connection with an
            // RST.
            const linger hard{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            close(fd);
            open = false;
            fd = -1;
            break;
        }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace qtest
