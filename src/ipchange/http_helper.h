// The non-blocking HTTP client of an IP change request. It keeps a queue of transactions,
// opens a fresh connection for the front one, sends it, reads the answer as select() reports
// the socket readable, answers a Digest challenge by sending the transaction again, and hands
// the body to the response kind T. It never blocks and has no thread: the owner calls
// FillSocketSets before select() and ProcessEvents after it, from the manager's loop.
#pragma once

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <sstream>
#include <string>

#include "ipchange/base64.h"
#include "ipchange/http_request.h"
#include "ipchange/http_response_reader.h"
#include "ipchange/http_responses.h"
#include "ipchange/http_socket.h"
#include "ipchange/http_transaction.h"
#include "ipchange/socket_monitor.h"
#include "plugin/host_messages.h"

namespace http_limits {

constexpr std::size_t kReceiveChunk = 4096;
constexpr uint32_t kInactivitySeconds = 60;
// A camera that trickles a byte now and then keeps the inactivity rule quiet; this bounds the
// whole transaction instead.
constexpr uint32_t kTransactionSeconds = 120;
// A camera may ask again with stale=true; one that always does would keep us busy forever.
constexpr int kMaxStaleResends = 3;
// Attempts that never reach the camera, or whose receive never gets through, are repeated
// through the retry gate, but not for ever: the re-addressing of the port waits on this
// request.
constexpr uint32_t kConnectSeconds = 300;
constexpr std::size_t kMaxCredentialText = 2047;
constexpr std::size_t kTokenBuffer = 4096;

}  // namespace http_limits

template <typename T>
class HttpHelper {
public:
    using Transaction = HttpTransaction<T>;

    HttpHelper() : monitor("HttpH") {}
    virtual ~HttpHelper()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    HttpHelper(const HttpHelper&) = delete;
    HttpHelper& operator=(const HttpHelper&) = delete;

    virtual bool IsTimedOut()
    {
        return !monitor.IsActive(http_limits::kInactivitySeconds) ||
               monitor.OpenLongerThan(http_limits::kTransactionSeconds);
    }
    virtual int GetRetrySeconds() { return 30; }
    virtual void OnBeforeRequest(Transaction&) {}
    virtual bool OnTransactionDone(Transaction& transaction) = 0;
    virtual std::string GetPath() = 0;
    virtual bool IsResponseComplete() { return false; }
    virtual bool UseHttp11() { return false; }
    virtual bool IsDoneAfterSend(Transaction&) { return false; }
    virtual bool HasMoreToSend() { return false; }
    virtual void OnClosed() {}
    virtual std::string GetUser() = 0;
    virtual std::string GetPassword() = 0;
    virtual std::string GetHost() = 0;
    virtual int GetPort() { return 80; }

    // Before select(): clears the pass's error, starts the front transaction when no
    // connection is open and the retry gate is open, and adds the socket to the write and
    // except sets while the request is being sent, to the read set afterwards. Returns the
    // descriptor, or -1 when there is none.
    int FillSocketSets(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet);
    void StartRequest();
    // After select(): the socket work of one pass. The value of OnTransactionDone (or
    // IsDoneAfterSend) when a transaction completed, else 0; ErrorKind tells whether the pass
    // failed.
    int ProcessEvents(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet);
    // -1 on a send error, 0 when everything has been sent, otherwise a positive number (the
    // bytes sent so far, at least 1): the request is still pending.
    int SendPending();
    int ReceiveResponse();
    void CloseSocket();
    // Closes the connection and forgets every queued transaction and every failure still to be
    // reported: the owner is no longer interested in this exchange.
    void DropTransactions();

    int ErrorKind() const { return errorKind; }
    int ErrorCode() const { return errorCode; }
    void ClearError()
    {
        errorKind = HttpErrorNone;
        errorCode = 0;
    }
    int Socket() const { return fd; }
    bool RequestSent() const { return requestSent; }
    std::deque<Transaction>& Transactions() { return transactions; }
    SocketMonitor& Monitor() { return monitor; }
    CRequest& Request() { return request; }

protected:
    bool requestSent = false;
    int errorKind = HttpErrorNone;
    int32_t errorCode = 0;
    CRequest request;
    int fd = -1;
    SocketMonitor monitor;
    std::string sendBuffer;
    uint32_t sendOffset = 0;
    std::deque<Transaction> transactions;
    // Headers, body and their bounds of the answer being read.
    HttpResponseReader reader;

private:
    bool OpenConnection(const std::string& host, const std::string& path);
    void Fail(int kind, int code);
    void FailLater(int kind, int code);
    bool CheckConnected(const std::string& host, const std::string& path);
    // True, with its line, once the retry series has run for the connect bound.
    bool SeriesExhausted(const std::string& host, const std::string& path);
    int Settle(HttpResponseReader::Progress progress);
    void TakeChallenge();
    int CompleteTransaction();
    int PendingSendResult() const
    {
        const uint32_t sent = sendOffset > 0x7FFFFFFFu ? 0x7FFFFFFFu : sendOffset;
        return sent > 0 ? static_cast<int>(sent) : 1;
    }

    // The connect has completed, so an error on the socket is no longer a failed attempt.
    bool connected = false;
    int staleResends = 0;
    // A failure found while starting a request, reported by the next ProcessEvents (which
    // starts every pass without an error).
    int laterKind = HttpErrorNone;
    int32_t laterCode = 0;
};

template <typename T>
int HttpHelper<T>::FillSocketSets(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet)
{
    ClearError();
    if (fd < 0) {
        if (transactions.empty() ||
            !monitor.IsRetryReady(static_cast<uint32_t>(GetRetrySeconds()))) {
            return -1;
        }
        StartRequest();
        if (fd < 0) {
            return -1;
        }
    }
    if (!requestSent) {
        FD_SET(fd, writeSet);
        FD_SET(fd, exceptSet);
    } else {
        FD_SET(fd, readSet);
    }
    return fd;
}

template <typename T>
bool HttpHelper<T>::OpenConnection(const std::string& host, const std::string& path)
{
    fd = CreateSocket(host, GetPort(), true, nullptr);
    if (fd >= FD_SETSIZE) {
        // select() cannot watch it.
        close(fd);
        fd = -1;
        errno = EMFILE;
    }
    if (fd < 0) {
        errorKind = HttpErrorSocket;
        errorCode = GetLastSocketError();
        LogLine(LogFailure, "%s: %s socket error %d", host.c_str(), path.c_str(),
                static_cast<int>(errorCode));
        return false;
    }
    return true;
}

template <typename T>
void HttpHelper<T>::StartRequest()
{
    if (transactions.empty() || fd >= 0) {
        return;
    }
    const std::string host = GetHost();
    const std::string path = GetPath();
    const bool opened = OpenConnection(host, path);
    requestSent = false;
    connected = false;
    reader.Reset();
    const std::string attempt = monitor.OnOpenAttempt();
    LogLine(LogDetail, "%s    (%s)", attempt.c_str(), host.c_str());
    if (!opened) {
        if (SeriesExhausted(host, path)) {
            FailLater(HttpErrorSocket, errorCode);
        }
        return;
    }
    Transaction& front = transactions.front();
    OnBeforeRequest(front);

    const std::string user = GetUser();
    const std::string password = GetPassword();
    const std::string credentials = (user + ":" + password).substr(0, http_limits::kMaxCredentialText);
    char token[http_limits::kTokenBuffer];
    const std::size_t tokenLength = Base64EncodeNoWrap(
        reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(), token,
        sizeof token);
    request.SetConnection(user, password, std::string(token, tokenLength));

    std::ostringstream params;
    WriteParams(front.parameters, params);
    const std::string methodText = front.method == HttpPut ? "PUT" : "GET";
    request.SetMethodText(methodText);
    request.SetPath(path);
    request.PushBackUri(params.str());
    std::string authorization;
    const bool built = request.BuildAuthorization(authorization, std::string());
    request.ClearUris();
    if (!built) {
        LogLine(LogFailure, "%s: %s cannot build the authorization header", host.c_str(),
                path.c_str());
        CloseSocket();
        FailLater(HttpErrorUnusable, 0);
        return;
    }
    std::string text = methodText + " " + path + params.str() +
                       (UseHttp11() ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    text += authorization + "\r\n";
    if (front.method == HttpPut) {
        text += "Content-Length: " + std::to_string(front.body.size()) + "\r\n";
    }
    if (front.contentType == ContentXml) {
        text += "Content-Type: application/xml; charset=\"UTF-8\"\r\n";
    }
    text += "\r\n";
    sendBuffer = text + front.body;
    sendOffset = 0;
}

template <typename T>
int HttpHelper<T>::ProcessEvents(fd_set* readSet, fd_set* writeSet, fd_set* exceptSet)
{
    ClearError();
    if (laterKind != HttpErrorNone) {
        Fail(laterKind, laterCode);
        laterKind = HttpErrorNone;
        laterCode = 0;
        return 0;
    }
    if (fd < 0) {
        return 0;
    }
    const std::string host = GetHost();
    const std::string path = GetPath();
    const bool readable = readSet != nullptr && FD_ISSET(fd, readSet);
    const bool writable = writeSet != nullptr && FD_ISSET(fd, writeSet);
    const bool excepted = exceptSet != nullptr && FD_ISSET(fd, exceptSet);
    if (!connected && (readable || writable || excepted) && !CheckConnected(host, path)) {
        return 0;
    }
    if (readable) {
        const int result = ReceiveResponse();
        if (fd < 0) {
            return result;
        }
    }
    if (writable) {
        const int pending = SendPending();
        if (pending < 0) {
            LogLine(LogFailure, "%s: %s http send error", host.c_str(), path.c_str());
            CloseSocket();
            staleResends = 0;
            return 0;
        }
        if (pending == 0 && !requestSent) {
            requestSent = !HasMoreToSend();
            if (requestSent && !transactions.empty() && IsDoneAfterSend(transactions.front())) {
                transactions.pop_front();
                CloseSocket();
                monitor.OnClose();
                staleResends = 0;
                return 1;
            }
        }
    }
    if (excepted) {
        errorKind = HttpErrorSocket;
        errorCode = GetSocketError(fd);
        LogLine(LogUnexpected, "%s: %s connect error %d", host.c_str(), path.c_str(),
                static_cast<int>(errorCode));
        CloseSocket();
        staleResends = 0;
        return 0;
    }
    if (IsTimedOut()) {
        errorKind = HttpErrorInactive;
        CloseSocket();
        staleResends = 0;
    }
    return 0;
}

template <typename T>
bool HttpHelper<T>::CheckConnected(const std::string& host, const std::string& path)
{
    const int error = GetSocketError(fd);
    if (error == 0) {
        connected = true;
        return true;
    }
    // The attempt never reached the camera: it stays in the retry series, up to its bound.
    LogLine(LogUnexpected, "%s: %s connect error %d", host.c_str(), path.c_str(), error);
    CloseSocket();
    if (SeriesExhausted(host, path)) {
        Fail(HttpErrorSocket, error);
    }
    return false;
}

template <typename T>
bool HttpHelper<T>::SeriesExhausted(const std::string& host, const std::string& path)
{
    if (!monitor.SeriesLongerThan(http_limits::kConnectSeconds)) {
        return false;
    }
    LogLine(LogFailure, "%s: %s no connection for %u seconds", host.c_str(), path.c_str(),
            static_cast<unsigned>(http_limits::kConnectSeconds));
    return true;
}

template <typename T>
int HttpHelper<T>::SendPending()
{
    if (sendBuffer.empty()) {
        return 0;
    }
    // MSG_NOSIGNAL: a camera that resets the connection must not raise SIGPIPE in the host.
    const ssize_t sent = send(fd, sendBuffer.data() + sendOffset, sendBuffer.size() - sendOffset,
                              MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        const int error = GetLastSocketError();
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
            LogLine(LogDetail, "%s: %s would block", GetHost().c_str(), GetPath().c_str());
            return PendingSendResult();
        }
        errorKind = HttpErrorSocket;
        errorCode = error;
        LogLine(LogFailure, "%s: %s send error %d", GetHost().c_str(), GetPath().c_str(), error);
        return -1;
    }
    sendOffset += static_cast<uint32_t>(sent);
    monitor.NoteActivity();
    if (sendOffset >= sendBuffer.size()) {
        sendBuffer.clear();
        sendOffset = 0;
        return 0;
    }
    return PendingSendResult();
}

template <typename T>
int HttpHelper<T>::ReceiveResponse()
{
    // One area per response kind: only the loop's thread receives.
    static char area[http_limits::kReceiveChunk];
    const ssize_t received = recv(fd, area, sizeof area, MSG_DONTWAIT);
    if (received < 0) {
        const int error = GetLastSocketError();
        const bool again = error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
        if (!again) {
            errorKind = HttpErrorSocket;
            errorCode = error;
            LogLine(LogFailure, "%s: %s recv error %d", GetHost().c_str(), GetPath().c_str(),
                    error);
            staleResends = 0;
        }
        LogLine(LogFailure, "%s: %s receive error", GetHost().c_str(), GetPath().c_str());
        CloseSocket();
        // The transaction goes out again over a new connection, one more attempt of the
        // series: a camera whose receives never get through is given up on like one that
        // cannot be reached.
        if (again && SeriesExhausted(GetHost(), GetPath())) {
            Fail(HttpErrorSocket, error);
        }
        return 0;
    }
    const bool nonceKnown = !request.ServerNonce().empty();
    if (received == 0) {
        return Settle(reader.Finish(nonceKnown));
    }
    monitor.NoteActivity();
    return Settle(reader.Consume(area, static_cast<std::size_t>(received), nonceKnown));
}

template <typename T>
int HttpHelper<T>::Settle(HttpResponseReader::Progress progress)
{
    switch (progress) {
    case HttpResponseReader::NeedMore:
        return IsResponseComplete() ? CompleteTransaction() : 0;
    case HttpResponseReader::Complete:
        return CompleteTransaction();
    case HttpResponseReader::Challenge:
        TakeChallenge();
        return 0;
    case HttpResponseReader::HttpError: {
        const int status = reader.Status();
        LogLine(LogFailure, "%s: %s HTTP error %d %s", GetHost().c_str(), GetPath().c_str(),
                status, reader.Reason().c_str());
        CloseSocket();
        Fail(HttpErrorStatus, status);
        return 0;
    }
    case HttpResponseReader::TooLarge:
        LogLine(LogFailure, "%s: %s answer too large", GetHost().c_str(), GetPath().c_str());
        CloseSocket();
        Fail(HttpErrorUnusable, 0);
        return 0;
    }
    return 0;
}

template <typename T>
void HttpHelper<T>::TakeChallenge()
{
    const std::string host = GetHost();
    const std::string path = GetPath();
    LogLine(LogDetail, "%s: %s: Received digest authentication challenge", host.c_str(),
            path.c_str());
    const bool stale = !request.ServerNonce().empty();
    if (stale && ++staleResends > http_limits::kMaxStaleResends) {
        LogLine(LogFailure, "%s: %s HTTP error %d %s", host.c_str(), path.c_str(), 401,
                reader.Reason().c_str());
        CloseSocket();
        Fail(HttpErrorStatus, 401);
        return;
    }
    request.SetRealm(reader.ChallengeRealm());
    request.SetServerNonce(reader.ChallengeNonce());
    CloseSocket();
    // The same transaction goes out again at once, now with Digest.
    monitor.Reset();
}

template <typename T>
int HttpHelper<T>::CompleteTransaction()
{
    if (transactions.empty()) {
        CloseSocket();
        return 0;
    }
    Transaction& front = transactions.front();
    DeliverBody(front.response, reader.Body());
    const bool done = OnTransactionDone(front);
    transactions.pop_front();
    CloseSocket();
    monitor.OnClose();
    staleResends = 0;
    return done ? 1 : 0;
}

template <typename T>
void HttpHelper<T>::CloseSocket()
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    sendBuffer.clear();
    sendOffset = 0;
    reader.Reset();
    requestSent = false;
    connected = false;
    OnClosed();
}

template <typename T>
void HttpHelper<T>::DropTransactions()
{
    CloseSocket();
    transactions.clear();
    laterKind = HttpErrorNone;
    laterCode = 0;
    staleResends = 0;
    ClearError();
}

template <typename T>
void HttpHelper<T>::Fail(int kind, int code)
{
    errorKind = kind;
    errorCode = code;
    staleResends = 0;
}

template <typename T>
void HttpHelper<T>::FailLater(int kind, int code)
{
    laterKind = kind;
    laterCode = code;
}
