// The Internet checksum (RFC 1071) of the tests that build IP headers themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtest {

// Ones' complement of the ones' complement sum of the 16-bit words of data, added to sum (a
// pseudo-header's, say); in host order.
inline uint16_t InternetChecksum(const void* data, std::size_t length, uint32_t sum = 0)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

}  // namespace qtest
