// One HTTP request of a camera exchange, its error word, and the request status each failure
// ends in.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

enum HttpMethod : int32_t { HttpGet = 0, HttpPut = 1 };
enum HttpContentType : int32_t { ContentNone = 0, ContentXml = 1 };

using HttpParameters = std::vector<std::pair<std::string, std::string>>;

template <typename T>
struct HttpTransaction {
    int32_t method = HttpGet;
    int32_t step = 0;
    HttpParameters parameters;
    std::string body;
    int32_t contentType = ContentNone;
    T response;
};

enum HttpErrorKind : int {
    HttpErrorNone = 0,
    // Socket creation, connect, send or receive; the code is the error number.
    HttpErrorSocket = 1,
    // Nothing moved for 60 s, or the transaction took longer than 120 s.
    HttpErrorInactive = 2,
    // A status other than 200; the code is the status.
    HttpErrorStatus = 3,
    // An answer that cannot be kept (header block or body past its bound), or an
    // authorisation header that cannot be built.
    HttpErrorUnusable = 4,
};

// The request status that ends an exchange failed with kind and code: -1 inactivity, -5 a
// 401, -7 any other status, -6 a socket failure, -10 anything else; 0 for no failure.
int HttpFailureStatus(int kind, int code);

// name=value pairs joined by "&". A name only has its blanks written as %20; a value, which may
// come from the host, is percent-encoded except for the unreserved characters, "/" and ":",
// so it can neither add a parameter nor end the request line.
void WriteParams(const HttpParameters& parameters, std::ostream& out);
