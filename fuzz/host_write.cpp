// A device message, as the host posts it through Write, to a manager that knows its adapters
// and one PoE port.
#include "support/host_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    return qfuzz::FuzzHostDocument(MsgDeviceMessage, true, data, size);
}
