// A host payload waiting in the manager's queue. The payload stays the host's until the
// manager releases it.
#pragma once

#include <cstdint>

#include "util/msgqueue.h"

enum MsgId : int {
    MsgServerConfig = 1,   // posted by IOCTL
    MsgDeviceMessage = 2,  // posted by Write
};

class Msg : public quillon::message {
public:
    Msg(int id, const char* payload, uint32_t length, uint32_t source)
        : quillon::message(id, 0), payload(payload), length(length), source(source)
    {
    }

    const char* payload;
    uint32_t length;
    uint32_t source;
};
