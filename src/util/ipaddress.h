// A 4-byte IPv4 address, first octet first.
#pragma once

#include <cstdint>
#include <cstring>

namespace quillon {

struct ipaddress {
    uint8_t data[4] = {0, 0, 0, 0};

    ipaddress() = default;
    ipaddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : data{a, b, c, d} {}

    uint8_t operator[](int i) const { return data[i]; }
    uint8_t& operator[](int i) { return data[i]; }
    bool IsZero() const { return (data[0] | data[1] | data[2] | data[3]) == 0; }
    // The address as the kernel wants it in struct in_addr.
    uint32_t NetworkOrder() const
    {
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
    static ipaddress FromNetworkOrder(uint32_t v)
    {
        ipaddress a;
        std::memcpy(a.data, &v, 4);
        return a;
    }
    friend bool operator==(const ipaddress& a, const ipaddress& b)
    {
        return std::memcmp(a.data, b.data, 4) == 0;
    }
    friend bool operator!=(const ipaddress& a, const ipaddress& b) { return !(a == b); }
    friend bool operator<(const ipaddress& a, const ipaddress& b)
    {
        return std::memcmp(a.data, b.data, 4) < 0;
    }
};

}  // namespace quillon
