// A server configuration, as the host posts it through IOCTL.
#include "support/host_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return qfuzz::FuzzHostDocument(MsgServerConfig, false, data, size);
}
