#include "manager/adapter_table.h"

#include <cctype>
#include <cstdio>

bool AdapterInfo::SameSubnet(const AdapterInfo& a, const AdapterInfo& b)
{
    for (int i = 0; i < 4; ++i) {
        if ((a.ipAddress[i] & a.netmask[i]) != (b.ipAddress[i] & b.netmask[i])) {
            return false;
        }
    }
    return true;
}

bool AdapterInfo::ContainsIp(const AdapterInfo& adapter, const quillon::ipaddress& address)
{
    if (adapter.netmask.IsZero()) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (((adapter.ipAddress[i] ^ address[i]) & adapter.netmask[i]) != 0) {
            return false;
        }
    }
    return true;
}

AdapterTable& Adapters()
{
    static AdapterTable table;
    return table;
}

namespace {

// One decimal part after optional blanks and sign; false when no digit is there.
bool ReadPart(const std::string& text, std::size_t& pos, long long& value)
{
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) {
        return false;
    }
    unsigned long long v = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        // Only the value modulo 256 matters, so the running value is kept small.
        v = (v * 10 + static_cast<unsigned>(text[pos] - '0')) % 256;
        ++pos;
    }
    value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return true;
}

}  // namespace

quillon::ipaddress ParseIpAddress(const std::string& text)
{
    quillon::ipaddress address;
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        long long value = 0;
        if (!ReadPart(text, pos, value)) {
            break;
        }
        address[i] = static_cast<uint8_t>(static_cast<unsigned long long>(value) & 0xff);
        if (i < 3) {
            while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
                ++pos;
            }
            if (pos >= text.size()) {
                break;
            }
            ++pos;  // any character that is not blank separates
        }
    }
    return address;
}

std::string IpToString(const quillon::ipaddress& address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2],
                  address[3]);
    return text;
}
