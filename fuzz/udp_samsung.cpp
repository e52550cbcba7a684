// A reply to the Samsung request, as anyone on the camera network may send one.
#include "detection/vendors/samsung_detection.h"
#include "support/udp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return qfuzz::FuzzReply<DetectSamsung>(data, size, qfuzz::CameraAddress::FromReply);
}
