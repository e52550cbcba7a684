// Random 16-byte identifiers and their 36-character text, for discovery message ids.
#pragma once

#include <cstddef>
#include <cstdint>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

// Fills the 16 bytes with random bytes; 0 on success. On failure it logs at level 75 and
// returns non-zero, and the caller skips whatever needed the identifier.
int CoCreateGuid(GUID* guid);

// Lower-case text, 36 characters and a zero; false and nothing written when size < 37.
bool GuidToString(const GUID& guid, char* buffer, std::size_t size);

// Tests replace the kernel's random source and the fallback device to see failures; null
// restores them. The path must outlive its use.
using RandomSource = bool (*)(void* buffer, std::size_t size);
void SetRandomSource(RandomSource source);
void SetRandomDevice(const char* path);
