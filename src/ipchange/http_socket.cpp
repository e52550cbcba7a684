#include "ipchange/http_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>

#include "plugin/host_messages.h"
#include "util/tcp_stream.h"

namespace {

struct ResolvedAddress {
    addrinfo* list = nullptr;
    ~ResolvedAddress()
    {
        if (list != nullptr) {
            freeaddrinfo(list);
        }
    }
};

bool MakeNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

int CreateSocket(const std::string& host, int port, bool tcp, sockaddr_in* address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_protocol = tcp ? IPPROTO_TCP : IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    ResolvedAddress resolved;
    const int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &resolved.list);
    if (result != 0 || resolved.list == nullptr) {
        LogLine(LogFailure, "%s getaddrinfo() error %d", host.c_str(), result);
        // A name or a malformed address: the caller reads errno as the reason.
        errno = EINVAL;
        return -1;
    }
    const addrinfo& first = *resolved.list;
    sockaddr_in resolvedAddress{};
    if (first.ai_addrlen <= sizeof resolvedAddress) {
        std::memcpy(&resolvedAddress, first.ai_addr, first.ai_addrlen);
    }
    if (address != nullptr) {
        *address = resolvedAddress;
    }
    if (tcp) {
        // The same connect as every other TCP client of the plug-in.
        quillon::ConnectStep failed = quillon::ConnectStep::Socket;
        const int fd = quillon::StartTcpConnect(resolvedAddress, &failed);
        if (fd < 0) {
            const int error = errno;
            LogLine(LogFailure,
                    failed == quillon::ConnectStep::Socket ? "%s create socket error %d"
                                                           : "%s connect socket error %d",
                    host.c_str(), error);
            errno = error;
        }
        return fd;
    }
    const int fd = socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC, first.ai_protocol);
    if (fd < 0) {
        const int error = errno;
        LogLine(LogFailure, "%s create socket error %d", host.c_str(), error);
        errno = error;
        return -1;
    }
    if (!MakeNonBlocking(fd)) {
        LogLine(LogFailure, "%s enable non-blocking sockets error %d", host.c_str(), errno);
    }
    return fd;
}

int GetSocketError(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return -1;
    }
    return error;
}

int GetLastSocketError()
{
    return errno;
}
