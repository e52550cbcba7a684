#pragma once

#include <cstdint>

constexpr uint32_t kModuleId = 0x170000;
constexpr const char* kModuleName = "QuillonPI";
constexpr const char* kModuleVersion = "23.09.9.0";
constexpr const char* kConfigFileName = "QuillonPI.xml";
constexpr uint32_t kLoadFlags = 0x2000010;
constexpr uint16_t kInterfaceVersion = 0x0101;
