#include "detection/dnssd_layer.h"

#include <dns_sd.h>

namespace quillon {
namespace {

DNSServiceRef Native(DnsSdRef ref)
{
    return const_cast<DNSServiceRef>(static_cast<const _DNSServiceRef_t*>(ref));
}

void DNSSD_API OnBrowse(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                        DNSServiceErrorType error, const char* instance, const char* serviceType,
                        const char* replyDomain, void* context)
{
    static_cast<DnsSdReplies*>(context)->BrowseReplied(ref, flags, interfaceIndex, error,
                                                       instance, serviceType, replyDomain);
}

void DNSSD_API OnResolve(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                         DNSServiceErrorType error, const char* fullName, const char* hostTarget,
                         uint16_t /*port*/, uint16_t txtLength, const unsigned char* txt,
                         void* context)
{
    static_cast<DnsSdReplies*>(context)->ResolveReplied(ref, flags, interfaceIndex, error,
                                                        fullName, hostTarget, txtLength, txt);
}

void DNSSD_API OnQueryRecord(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                             DNSServiceErrorType error, const char* /*fullName*/,
                             uint16_t recordType, uint16_t recordClass, uint16_t dataLength,
                             const void* data, uint32_t /*ttl*/, void* context)
{
    static_cast<DnsSdReplies*>(context)->QueryRecordReplied(
        ref, flags, interfaceIndex, error, recordType, recordClass, dataLength, data);
}

class SystemLayer final : public DnsSdLayer {
public:
    int32_t Browse(DnsSdRef* ref, uint32_t interfaceIndex, const char* serviceType,
                   const char* domain, DnsSdReplies* replies) override
    {
        DNSServiceRef made = nullptr;
        const DNSServiceErrorType error =
            DNSServiceBrowse(&made, 0, interfaceIndex, serviceType, domain, &OnBrowse, replies);
        return Keep(error, made, ref);
    }

    int32_t Resolve(DnsSdRef* ref, uint32_t interfaceIndex, const char* instance,
                    const char* serviceType, const char* domain, DnsSdReplies* replies) override
    {
        DNSServiceRef made = nullptr;
        const DNSServiceErrorType error = DNSServiceResolve(
            &made, 0, interfaceIndex, instance, serviceType, domain, &OnResolve, replies);
        return Keep(error, made, ref);
    }

    int32_t QueryRecord(DnsSdRef* ref, uint32_t interfaceIndex, const char* name,
                        uint16_t recordType, uint16_t recordClass,
                        DnsSdReplies* replies) override
    {
        DNSServiceRef made = nullptr;
        const DNSServiceErrorType error =
            DNSServiceQueryRecord(&made, 0, interfaceIndex, name, recordType, recordClass,
                                  &OnQueryRecord, replies);
        return Keep(error, made, ref);
    }

    int SocketOf(DnsSdRef ref) override { return DNSServiceRefSockFD(Native(ref)); }

    int32_t ProcessResult(DnsSdRef ref) override { return DNSServiceProcessResult(Native(ref)); }

    void Deallocate(DnsSdRef ref) override { DNSServiceRefDeallocate(Native(ref)); }

private:
    // A start that reports success without a reference is treated as a failure, so no
    // caller ever keeps a null reference.
    static int32_t Keep(DNSServiceErrorType error, DNSServiceRef made, DnsSdRef* ref)
    {
        if (error != kDNSServiceErr_NoError) {
            return error;
        }
        if (made == nullptr) {
            return kDNSServiceErr_Unknown;
        }
        *ref = made;
        return 0;
    }
};

}  // namespace

DnsSdLayer& SystemDnsSdLayer()
{
    static SystemLayer layer;
    return layer;
}

}  // namespace quillon
