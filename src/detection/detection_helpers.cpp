#include "detection/detection_helpers.h"

#include <cstddef>

#include "manager/adapter_table.h"

namespace {

bool IsUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

}  // namespace

void NormalizeMacText(std::string& mac)
{
    std::string digits;
    digits.reserve(mac.size());
    for (char c : mac) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (IsUpperHexDigit(c)) {
            digits.push_back(c);
        }
    }
    // From the back, so that each position still counts in the text before its own hyphen.
    static const std::size_t kHyphenPositions[] = {10, 8, 6, 4, 2};
    for (std::size_t position : kHyphenPositions) {
        if (position <= digits.size()) {
            digits.insert(position, 1, '-');
        }
    }
    mac.swap(digits);
}

void NormalizeMac(std::string& mac)
{
    NormalizeMacText(mac);
}

bool IsNonZeroIp(const std::string& address)
{
    return address != "0.0.0.0";
}

bool IsNonPrintable(unsigned char byte)
{
    return byte < 0x20 || byte > 0x7e;
}

bool FindAdapterByIpAddress(const quillon::ipaddress& address)
{
    for (const auto& entry : Adapters()) {
        if (entry.second.ipAddress == address) {
            return true;
        }
    }
    return false;
}
