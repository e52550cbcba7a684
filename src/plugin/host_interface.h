// The host's parameter and result blocks and the message block of its callback.
//
// The host is a 32-bit ARM process: there every pointer is 4 bytes and the offsets below are
// exactly the host's, which the static_asserts at the end hold to. On a 64-bit development
// build the same structs widen in one documented way: a pointer takes 8 bytes and is aligned
// to 8, so padding appears before it where the 32-bit offset is not a multiple of 8, and every
// field after it moves by that padding plus 4. The plug-in and the test host share this header,
// so both sides agree on the widened layout. Bytes named reserved belong to the host: the
// plug-in neither reads nor writes them.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostMessage;

extern "C" {
typedef int (*HostCallback)(HostMessage* message, int reserved);
}

// First argument of Load.
struct HostLoadParams {
    uint8_t reserved0[0x0c];
    HostCallback callback;  // 0x0c
};

// Second argument of Load.
struct HostLoadResult {
    uint8_t reserved0[0x08];
    uint32_t moduleId;  // 0x08
    uint8_t reserved1[0x14 - 0x0c];
    uint32_t loadFlags;  // 0x14
    uint8_t reserved2[0x36 - 0x18];
    uint16_t interfaceVersion;  // 0x36
    uint8_t reserved3[0x40 - 0x38];
};

// First argument of Write.
struct HostWriteParams {
    uint8_t reserved0[0x10];
    uint32_t length;       // 0x10
    const char* payload;   // 0x14 (64-bit: 0x18)
    uint32_t source;       // 0x18 (64-bit: 0x20)
    uint8_t reserved1[4];
};

// Second argument of Write.
struct HostWriteResult {
    uint8_t reserved0[0x14];
    uint32_t queued;  // 0x14
    uint8_t reserved1[4];
};

// First argument of IOCTL.
struct HostIoctlParams {
    uint8_t reserved0[0x08];
    uint32_t code;  // 0x08
    uint8_t reserved1[0x14 - 0x0c];
    uint32_t length;      // 0x14
    const char* payload;  // 0x18
    uint8_t reserved2[4];
};

// Second argument of IOCTL.
struct HostIoctlResult {
    uint8_t reserved0[0x10];
    uint32_t queued;  // 0x10
    uint8_t reserved1[4];
};

// The one block every call of the host callback carries, zero-filled for each call.
struct HostMessage {
    uint32_t size;           // 0x00
    uint32_t version;        // 0x04
    uint32_t payloadLength;  // 0x08
    const void* payload;     // 0x0c (64-bit: 0x10)
    uint32_t source;         // 0x10 (64-bit: 0x18)
    uint32_t reserved0;      // 0x14
    uint32_t command;        // 0x18
    uint32_t type;           // 0x1c
    uint32_t partSize;       // 0x20
    uint32_t partVersion;    // 0x24
    uint32_t level;          // 0x28
    uint32_t reserved1[35];  // 0x2c .. 0xb7
};

enum HostCommand : uint32_t {
    HostCmdDetection = 4,
    HostCmdLog = 64,
    HostCmdConfig = 256,
    HostCmdReleaseBuffer = 512,
};

enum HostMessageType : uint32_t {
    HostTypeNone = 0,
    HostTypeLogLevelQuery = 0x1000001,
    HostTypeLogText = 0x1000002,
    HostTypeXml = 0x1000010,
};

// Size the host expects in HostMessage::size; 184 on the target.
constexpr uint32_t kHostMessageSize = sizeof(HostMessage);
constexpr uint32_t kHostMessageVersion = 1;
// Size of the bytes 0x20 to 0xb7, the log part of the block.
constexpr uint32_t kHostLogPartSize = 152;
constexpr uint32_t kHostLogPartVersion = 1;

#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(HostMessage) == 184, "HostMessage is 184 bytes");
static_assert(offsetof(HostMessage, payloadLength) == 0x08, "");
static_assert(offsetof(HostMessage, payload) == 0x0c, "");
static_assert(offsetof(HostMessage, source) == 0x10, "");
static_assert(offsetof(HostMessage, command) == 0x18, "");
static_assert(offsetof(HostMessage, type) == 0x1c, "");
static_assert(offsetof(HostMessage, partSize) == 0x20, "");
static_assert(offsetof(HostMessage, partVersion) == 0x24, "");
static_assert(offsetof(HostMessage, level) == 0x28, "");
static_assert(offsetof(HostLoadParams, callback) == 0x0c, "");
static_assert(offsetof(HostLoadResult, moduleId) == 0x08, "");
static_assert(offsetof(HostLoadResult, loadFlags) == 0x14, "");
static_assert(offsetof(HostLoadResult, interfaceVersion) == 0x36, "");
static_assert(offsetof(HostWriteParams, length) == 0x10, "");
static_assert(offsetof(HostWriteParams, payload) == 0x14, "");
static_assert(offsetof(HostWriteParams, source) == 0x18, "");
static_assert(offsetof(HostWriteResult, queued) == 0x14, "");
static_assert(offsetof(HostIoctlParams, code) == 0x08, "");
static_assert(offsetof(HostIoctlParams, length) == 0x14, "");
static_assert(offsetof(HostIoctlParams, payload) == 0x18, "");
static_assert(offsetof(HostIoctlResult, queued) == 0x10, "");
#else
static_assert(sizeof(HostMessage) == 192, "64-bit widening: one 8-byte aligned pointer");
static_assert(offsetof(HostMessage, payload) == 0x10, "");
static_assert(offsetof(HostMessage, source) == 0x18, "");
static_assert(offsetof(HostMessage, command) == 0x20, "");
static_assert(offsetof(HostLoadParams, callback) == 0x10, "");
static_assert(offsetof(HostLoadResult, interfaceVersion) == 0x36, "");
static_assert(offsetof(HostWriteParams, payload) == 0x18, "");
static_assert(offsetof(HostWriteParams, source) == 0x20, "");
static_assert(offsetof(HostIoctlParams, payload) == 0x18, "");
#endif

extern "C" {
#define QUILLON_EXPORT __attribute__((visibility("default")))
QUILLON_EXPORT int Load(HostLoadParams* params, HostLoadResult* result);
QUILLON_EXPORT int Unload();
QUILLON_EXPORT int Open();
QUILLON_EXPORT int Close();
QUILLON_EXPORT int Read();
QUILLON_EXPORT int Write(HostWriteParams* params, HostWriteResult* result);
QUILLON_EXPORT int IOCTL(HostIoctlParams* params, HostIoctlResult* result);
}
