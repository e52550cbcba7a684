// The socket calls of the HTTP client: a non-blocking connection to a numeric address, and
// the error numbers of a socket and of the calling thread.
#pragma once

#include <netinet/in.h>

#include <string>

// A non-blocking socket to host (a numeric IPv4 address: a name is refused rather than looked
// up, as a lookup could block the loop) at port; for TCP the connect is under way when it
// returns. The resolved address goes to address when given. -1 on failure, logged.
int CreateSocket(const std::string& host, int port, bool tcp, sockaddr_in* address);

// The socket's pending error (SO_ERROR, which reading clears); -1 when it cannot be read.
int GetSocketError(int fd);

// The calling thread's last error number.
int GetLastSocketError();
