#include "detection/mac_from_uuid.h"

#include <cctype>

namespace {

constexpr std::size_t kNodeLength = 12;

// 1 to 15 for '1'..'9' and 'a'..'f'; 0 for anything else. The text is already lower case.
int VersionValue(char digit)
{
    if (digit >= '1' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return 0;
}

}  // namespace

std::string MacFromUuid(const std::string& text)
{
    const std::size_t first = text.find('-');
    const std::size_t second = first == std::string::npos ? first : text.find('-', first + 1);
    const std::size_t third = second == std::string::npos ? second : text.find('-', second + 1);
    if (third == std::string::npos || third == second + 1) {
        return std::string();
    }
    const char digit = static_cast<char>(std::tolower(static_cast<unsigned char>(text[second + 1])));
    // The time-based versions, 1 and its reordered form 6, carry the node id; f is taken as
    // well because cameras in the field write it for theirs.
    switch (VersionValue(digit)) {
    case 1:
    case 6:
    case 15:
        return MacTextFromUuidNode(text);
    default:
        return std::string();
    }
}

std::string MacTextFromUuidNode(const std::string& text)
{
    const std::size_t last = text.rfind('-');
    if (last == std::string::npos || text.size() - last - 1 != kNodeLength) {
        return std::string();
    }
    std::string mac;
    mac.reserve(kNodeLength + kNodeLength / 2 - 1);
    for (std::size_t i = 0; i < kNodeLength; i += 2) {
        if (i > 0) {
            mac.push_back('-');
        }
        mac.append(text, last + 1 + i, 2);
    }
    return mac;
}
