// An ioimage announcement, as anyone who can reach the group may send one.
#include "detection/vendors/ioimage_detection.h"
#include "support/udp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return qfuzz::FuzzReply<IoimageDetection>(data, size);
}
