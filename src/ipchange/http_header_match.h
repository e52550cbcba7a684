// Matchers for the three header lines the HTTP client understands. Each reads the whole line
// (without its line end) and runs in one pass, so a line of any length costs no stack.
#pragma once

#include <cstdint>
#include <string>

// "HTTP/" digits "." digits, a blank, a status of one to three digits, and then either
// nothing or a blank and a reason text. A line without a reason phrase is still a status line.
bool MatchStatusLine(const std::string& line, int* status, std::string* reason);

// "Content-Length: " (the L may be lower case) followed by digits and anything. length is the
// number, or -1 when the digits do not fit in a signed 32-bit number.
bool MatchContentLength(const std::string& line, int32_t* length);

// WWW-Authenticate: Digest realm="R", nonce="N", ... with R of letters, digits, "_" and
// blanks, and N without white space; case-sensitive.
bool MatchDigestChallenge(const std::string& line, std::string* realm, std::string* nonce);
