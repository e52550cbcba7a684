#include "detection/mac_from_uuid.h"

#include <cctype>

namespace {

constexpr std::size_t kNodeLength = 12;

// '1'..'9' and 'a'..'f' as 1..15; 0 for anything else, which no accepted version has.
int VersionValue(char digit)
{
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    if (c >= '1' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return 0;
}

}  // namespace

std::string MacFromUuid(const std::string& uuid)
{
    const std::size_t first = uuid.find('-');
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t second = uuid.find('-', first + 1);
    if (second == std::string::npos) {
        return std::string();
    }
    const std::size_t third = uuid.find('-', second + 1);
    if (third == std::string::npos || third == second + 1) {
        return std::string();
    }
    const int version = VersionValue(uuid[second + 1]);
    if (version != 1 && version != 6 && version != 15) {
        return std::string();
    }
    return MacTextFromUuidNode(uuid);
}

std::string MacTextFromUuidNode(const std::string& uuid)
{
    const std::size_t last = uuid.rfind('-');
    if (last == std::string::npos) {
        return std::string();
    }
    const std::string node = uuid.substr(last + 1);
    if (node.size() != kNodeLength) {
        return std::string();
    }
    std::string mac;
    for (std::size_t i = 0; i < kNodeLength; i += 2) {
        if (i > 0) {
            mac.push_back('-');
        }
        mac.append(node, i, 2);
    }
    return mac;
}
