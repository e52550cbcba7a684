// A reply to the IPX search, as anyone on the camera network may send one.
#include "detection/vendors/ipx_detection.h"
#include "support/udp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return qfuzz::FuzzReply<IpxDetection>(data, size);
}
