// The DNS-SD client calls the Bonjour detectors make, behind one seam: the real layer goes to
// the system's DNS-SD client library, a test layer fires the callbacks itself.
#pragma once

#include <cstdint>

namespace quillon {

// A reference of the layer: opaque, compared by value only.
using DnsSdRef = const void*;

// The add flag of a browse or record reply: set for what appeared, clear for what went away.
constexpr uint32_t kDnsSdFlagAdd = 0x2;

// Receives the replies of the references it started; called only from inside ProcessResult,
// on the caller's thread.
class DnsSdReplies {
public:
    virtual ~DnsSdReplies() = default;
    virtual void BrowseReplied(DnsSdRef ref, uint32_t flags, uint32_t interfaceIndex,
                               int32_t error, const char* instance, const char* serviceType,
                               const char* replyDomain) = 0;
    virtual void ResolveReplied(DnsSdRef ref, uint32_t flags, uint32_t interfaceIndex,
                                int32_t error, const char* fullName, const char* hostTarget,
                                uint16_t txtLength, const unsigned char* txt) = 0;
    virtual void QueryRecordReplied(DnsSdRef ref, uint32_t flags, uint32_t interfaceIndex,
                                    int32_t error, uint16_t recordType, uint16_t recordClass,
                                    uint16_t dataLength, const void* data) = 0;
};

class DnsSdLayer {
public:
    virtual ~DnsSdLayer() = default;
    // Each start returns 0 and sets *ref, or returns the library's error and leaves it alone.
    virtual int32_t Browse(DnsSdRef* ref, uint32_t interfaceIndex, const char* serviceType,
                           const char* domain, DnsSdReplies* replies) = 0;
    virtual int32_t Resolve(DnsSdRef* ref, uint32_t interfaceIndex, const char* instance,
                            const char* serviceType, const char* domain,
                            DnsSdReplies* replies) = 0;
    virtual int32_t QueryRecord(DnsSdRef* ref, uint32_t interfaceIndex, const char* name,
                                uint16_t recordType, uint16_t recordClass,
                                DnsSdReplies* replies) = 0;
    virtual int SocketOf(DnsSdRef ref) = 0;
    virtual int32_t ProcessResult(DnsSdRef ref) = 0;
    // ref is invalid afterwards; never called from inside ref's own ProcessResult.
    virtual void Deallocate(DnsSdRef ref) = 0;
};

// The layer over the system's DNS-SD client library.
DnsSdLayer& SystemDnsSdLayer();

}  // namespace quillon
