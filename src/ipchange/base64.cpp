#include "ipchange/base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::size_t CeilDiv(std::size_t a, std::size_t b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

std::size_t EncodedSize(std::size_t length, std::size_t lineLength)
{
    std::size_t needed = CeilDiv(length, 3) * 4;
    if (lineLength > 0 && needed > 0) {
        needed += (CeilDiv(needed, lineLength) - 1) * 2;
    }
    return needed;
}

void EncodeGroup(const unsigned char* in, std::size_t count, char out[4])
{
    const unsigned b0 = in[0];
    const unsigned b1 = count > 1 ? in[1] : 0;
    const unsigned b2 = count > 2 ? in[2] : 0;
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out[2] = count > 1 ? kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
    out[3] = count > 2 ? kAlphabet[b2 & 0x3f] : '=';
}

}  // namespace

std::size_t Base64Encode(const unsigned char* input, std::size_t length, char* output,
                         std::size_t outputSize, std::size_t lineLength, bool* error)
{
    const std::size_t needed = EncodedSize(length, lineLength);
    if (error != nullptr) {
        *error = false;
    }
    if (output == nullptr) {
        return needed;
    }
    if (needed > outputSize) {
        if (error != nullptr) {
            *error = true;
        }
        return 0;
    }
    std::size_t written = 0;
    std::size_t onLine = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        char group[4];
        EncodeGroup(input + i, length - i < 3 ? length - i : 3, group);
        for (char c : group) {
            output[written++] = c;
            ++onLine;
            // No break after the last group: it would run past what was counted.
            if (lineLength > 0 && onLine == lineLength && written < needed) {
                output[written++] = '\r';
                output[written++] = '\n';
                onLine = 0;
            }
        }
    }
    return needed;
}

std::size_t Base64EncodeNoWrap(const unsigned char* input, std::size_t length, char* output,
                               std::size_t outputSize)
{
    return Base64Encode(input, length, output, outputSize, 0, nullptr);
}
