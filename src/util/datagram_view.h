// The one way a parser reads a received datagram. Every read is bounded by the datagram's
// length; a byte beyond it reads as zero, as it would from a zero-filled receive buffer, so no
// offset a parser uses can reach memory outside the datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quillon {

class DatagramView {
public:
    DatagramView(const uint8_t* data, std::size_t length) : data_(data), length_(length) {}

    std::size_t Length() const { return length_; }
    const uint8_t* Data() const { return data_; }

    uint8_t Byte(std::size_t offset) const { return offset < length_ ? data_[offset] : 0; }

    uint16_t BigEndian16(std::size_t offset) const
    {
        return static_cast<uint16_t>((Byte(offset) << 8) | Byte(offset + 1));
    }

    // From offset up to the first NUL byte or the end of the datagram.
    std::string Text(std::size_t offset) const
    {
        if (offset >= length_) {
            return std::string();
        }
        const void* nul = std::memchr(data_ + offset, 0, length_ - offset);
        const std::size_t end =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - data_)
                           : length_;
        return std::string(reinterpret_cast<const char*>(data_ + offset), end - offset);
    }

    // At most maxLength bytes from offset, up to the first NUL byte or the end of the datagram:
    // a field of stated length whose text may end early.
    std::string Text(std::size_t offset, std::size_t maxLength) const
    {
        if (offset >= length_) {
            return std::string();
        }
        const std::size_t span = length_ - offset < maxLength ? length_ - offset : maxLength;
        const void* nul = std::memchr(data_ + offset, 0, span);
        const std::size_t size =
            nul != nullptr
                ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (data_ + offset))
                : span;
        return std::string(reinterpret_cast<const char*>(data_ + offset), size);
    }

    // True when the datagram is at least count bytes long and begins with them.
    bool StartsWith(const void* bytes, std::size_t count) const
    {
        return count == 0 || (length_ >= count && std::memcmp(data_, bytes, count) == 0);
    }

private:
    const uint8_t* data_;
    std::size_t length_;
};

}  // namespace quillon
