// Base64 (the RFC 4648 alphabet, "=" filling an incomplete last group) for the Basic
// authorisation token.
#pragma once

#include <cstddef>

// Encodes length bytes of input into output. With lineLength > 0 a "\r\n" follows every
// lineLength output characters. Returns the characters needed; without an output buffer that
// is all it does (a size query). When the output is too small the error flag is set and 0 is
// returned. The output is not terminated.
std::size_t Base64Encode(const unsigned char* input, std::size_t length, char* output,
                         std::size_t outputSize, std::size_t lineLength, bool* error);

// Base64Encode without line breaks and without the error flag.
std::size_t Base64EncodeNoWrap(const unsigned char* input, std::size_t length, char* output,
                               std::size_t outputSize);
