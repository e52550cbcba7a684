#include "ipchange/http_responses.h"

namespace {

// Calls fn for every non-empty line; lines end at CR or LF.
template <typename Fn>
void ForEachLine(const std::string& text, Fn fn)
{
    std::string::size_type from = 0;
    while (from < text.size()) {
        std::string::size_type end = text.find_first_of("\r\n", from);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > from) {
            fn(text.substr(from, end - from));
        }
        from = end + 1;
    }
}

}  // namespace

void CNameValueResponse::Parse(CNameValueResponse& response, const std::string& text)
{
    ForEachLine(text, [&response](const std::string& line) {
        const std::string::size_type equals = line.find('=');
        if (equals == std::string::npos) {
            response.values[line] = std::string();
        } else {
            response.values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    });
}

void CLineResponse::AddPiece(const std::string& piece)
{
    ForEachLine(piece, [this](const std::string& line) { lines.push_back(line); });
}
