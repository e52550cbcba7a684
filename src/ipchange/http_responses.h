// The three ways an HTTP client keeps a camera's answer body. Each takes the body as pieces of
// text (a NUL byte ends a piece and is dropped).
#pragma once

#include <map>
#include <string>
#include <vector>

// name=value lines; a later line with the same name wins.
class CNameValueResponse {
public:
    static void Parse(CNameValueResponse& response, const std::string& text);
    void AddPiece(const std::string& piece) { Parse(*this, piece); }

    std::map<std::string, std::string> values;
};

// Every non-empty line, in order; lines end at CR or LF.
class CLineResponse {
public:
    void AddPiece(const std::string& piece);

    std::vector<std::string> lines;
};

// The body text.
class CRawResponse {
public:
    void AddPiece(const std::string& piece) { text += piece; }

    std::string text;
};

// Hands body to the response kind, one piece per run of bytes between NUL bytes.
template <typename T>
void DeliverBody(T& response, const std::string& body)
{
    std::string::size_type from = 0;
    while (from <= body.size()) {
        std::string::size_type nul = body.find('\0', from);
        if (nul == std::string::npos) {
            nul = body.size();
        }
        if (nul > from) {
            response.AddPiece(body.substr(from, nul - from));
        }
        from = nul + 1;
    }
}
