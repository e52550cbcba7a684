// A DNS-SD layer without a daemon: the test opens, answers and counts the references, and its
// replies are delivered only from inside ProcessResult, as the library delivers them. Every
// queued reply of a reference is delivered by one ProcessResult, so a reply may follow one
// that made the detector end the reference. The address of an ended reference is handed out
// again, as the library's allocator would.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/select.h>
#include <vector>

#include "detection/dnssd_layer.h"

namespace qtest {

class FakeDnsSd : public quillon::DnsSdLayer {
public:
    enum class Kind { Browse, Resolve, Query };

    struct Reference {
        Kind kind;
        uint32_t interfaceIndex = 0;
        // Browse: type; resolve: instance; query: host name.
        std::string name;
        std::string serviceType;
        std::string domain;
        quillon::DnsSdReplies* replies = nullptr;
        int socket = -1;
        std::vector<std::function<void(quillon::DnsSdRef)>> queued;
    };

    // Errors the next starts of that kind return (0: success).
    int32_t browseError = 0;
    int32_t resolveError = 0;
    int32_t queryError = 0;
    int32_t processError = 0;
    // The descriptors handed out start here.
    int firstSocket = 10;
    // When not -1, the descriptor of the next reference opened, then -1 again.
    int nextSocket = -1;
    // Runs inside every call that could wait for the daemon, with the call's name; a test
    // moves its clock here to make the call slow.
    std::function<void(const char*)> duringCall;

    std::size_t browseCalls = 0;
    std::size_t deallocations = 0;
    // Deallocations of references that were not open: a second free in the library.
    std::size_t badDeallocations = 0;
    // ProcessResult on a reference that was not open.
    std::size_t badProcessCalls = 0;
    std::size_t peakOpen = 0;
    // Deallocations of a reference from inside its own ProcessResult.
    std::size_t deallocationsInsideCallback = 0;
    // References opened at an address an ended reference had.
    std::size_t reusedAddresses = 0;
    // Calls that could wait for the daemon: the starts, ProcessResult and Deallocate.
    std::size_t daemonCalls = 0;

    int32_t Browse(quillon::DnsSdRef* ref, uint32_t interfaceIndex, const char* serviceType,
                   const char* domain, quillon::DnsSdReplies* replies) override
    {
        ++browseCalls;
        Call("DNSServiceBrowse");
        if (browseError != 0) {
            return browseError;
        }
        *ref = Open(Kind::Browse, interfaceIndex, serviceType, serviceType, domain, replies);
        return 0;
    }

    int32_t Resolve(quillon::DnsSdRef* ref, uint32_t interfaceIndex, const char* instance,
                    const char* serviceType, const char* domain,
                    quillon::DnsSdReplies* replies) override
    {
        Call("DNSServiceResolve");
        if (resolveError != 0) {
            return resolveError;
        }
        *ref = Open(Kind::Resolve, interfaceIndex, instance, serviceType, domain, replies);
        return 0;
    }

    int32_t QueryRecord(quillon::DnsSdRef* ref, uint32_t interfaceIndex, const char* name,
                        uint16_t /*recordType*/, uint16_t /*recordClass*/,
                        quillon::DnsSdReplies* replies) override
    {
        Call("DNSServiceQueryRecord");
        if (queryError != 0) {
            return queryError;
        }
        *ref = Open(Kind::Query, interfaceIndex, name, "", "", replies);
        return 0;
    }

    int SocketOf(quillon::DnsSdRef ref) override
    {
        const Reference* reference = Find(ref);
        return reference != nullptr ? reference->socket : -1;
    }

    int32_t ProcessResult(quillon::DnsSdRef ref) override
    {
        Call("DNSServiceProcessResult");
        Reference* reference = Find(ref);
        if (reference == nullptr) {
            ++badProcessCalls;
            return -65541;
        }
        if (processError != 0) {
            return processError;
        }
        std::vector<std::function<void(quillon::DnsSdRef)>> queued;
        queued.swap(reference->queued);
        // The reference must stay valid for every reply, whatever the detector does.
        processing_ = ref;
        for (auto& reply : queued) {
            reply(ref);
        }
        processing_ = nullptr;
        // The library goes on using the reference after its callbacks; under ASan this reads
        // freed memory when a callback had it deallocated.
        reference->queued.shrink_to_fit();
        return 0;
    }

    void Deallocate(quillon::DnsSdRef ref) override
    {
        Call("DNSServiceRefDeallocate");
        if (ref == processing_ && ref != nullptr) {
            ++deallocationsInsideCallback;
        }
        if (open_.erase(ref) == 0) {
            ++badDeallocations;
            return;
        }
        ++deallocations;
        order_.erase(std::find(order_.begin(), order_.end(), ref));
        freed_.push_back(ref);
    }

    // The open references of a kind, oldest first.
    std::vector<quillon::DnsSdRef> Open(Kind kind) const
    {
        std::vector<quillon::DnsSdRef> found;
        for (const auto& entry : order_) {
            if (open_.count(entry) != 0 && open_.at(entry)->kind == kind) {
                found.push_back(entry);
            }
        }
        return found;
    }
    std::size_t OpenCount() const { return open_.size(); }
    const Reference* Find(quillon::DnsSdRef ref) const
    {
        const auto found = open_.find(ref);
        return found != open_.end() ? found->second.get() : nullptr;
    }
    Reference* Find(quillon::DnsSdRef ref)
    {
        const auto found = open_.find(ref);
        return found != open_.end() ? found->second.get() : nullptr;
    }

    // Replies waiting for the reference's next ProcessResult.
    void QueueBrowse(quillon::DnsSdRef ref, uint32_t flags, const std::string& instance,
                     uint32_t interfaceIndex = 1, int32_t error = 0)
    {
        Reference* reference = Find(ref);
        const std::string type = reference->serviceType;
        const std::string domain = reference->domain;
        quillon::DnsSdReplies* replies = reference->replies;
        reference->queued.push_back([=](quillon::DnsSdRef self) {
            replies->BrowseReplied(self, flags, interfaceIndex, error, instance.c_str(),
                                   type.c_str(), domain.c_str());
        });
    }
    void QueueResolve(quillon::DnsSdRef ref, const std::string& host, const std::string& txt,
                      uint32_t interfaceIndex = 1, int32_t error = 0)
    {
        Reference* reference = Find(ref);
        quillon::DnsSdReplies* replies = reference->replies;
        const std::string fullName = reference->name + "." + reference->serviceType;
        reference->queued.push_back([=](quillon::DnsSdRef self) {
            replies->ResolveReplied(self, 0, interfaceIndex, error, fullName.c_str(),
                                    host.c_str(), static_cast<uint16_t>(txt.size()),
                                    reinterpret_cast<const unsigned char*>(txt.data()));
        });
    }
    void QueueRecord(quillon::DnsSdRef ref, uint32_t flags, uint16_t type, const std::string& data,
                     int32_t error = 0)
    {
        Reference* reference = Find(ref);
        quillon::DnsSdReplies* replies = reference->replies;
        reference->queued.push_back([=](quillon::DnsSdRef self) {
            replies->QueryRecordReplied(self, flags, 0, error, type, 1,
                                        static_cast<uint16_t>(data.size()), data.data());
        });
    }
    void QueueAddress(quillon::DnsSdRef ref, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
    {
        QueueRecord(ref, quillon::kDnsSdFlagAdd, 1,
                    std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                static_cast<char>(d)});
    }

    // The read set select() would return: every open reference with queued replies.
    void ReadySet(fd_set* read) const
    {
        FD_ZERO(read);
        for (const auto& entry : open_) {
            if (!entry.second->queued.empty() && entry.second->socket >= 0 &&
                entry.second->socket < FD_SETSIZE) {
                FD_SET(entry.second->socket, read);
            }
        }
    }

    bool AnyQueued() const
    {
        for (const auto& entry : open_) {
            if (!entry.second->queued.empty()) {
                return true;
            }
        }
        return false;
    }

private:
    quillon::DnsSdRef Open(Kind kind, uint32_t interfaceIndex, const std::string& name,
                           const std::string& serviceType, const std::string& domain,
                           quillon::DnsSdReplies* replies)
    {
        auto reference = std::make_unique<Reference>();
        reference->kind = kind;
        reference->interfaceIndex = interfaceIndex;
        reference->name = name;
        reference->serviceType = serviceType;
        reference->domain = domain;
        reference->replies = replies;
        // Descriptors are reused as the library's are; a closed reference's number comes
        // back for the next one.
        int socket = firstSocket;
        while (SocketInUse(socket)) {
            ++socket;
        }
        reference->socket = nextSocket != -1 ? nextSocket : socket;
        nextSocket = -1;
        // As the library's allocator does, the address freed last is handed out again first,
        // so a stale reference can name a live one.
        quillon::DnsSdRef ref = reinterpret_cast<quillon::DnsSdRef>(lastId_ + 1);
        if (!freed_.empty()) {
            ref = freed_.back();
            freed_.pop_back();
            ++reusedAddresses;
        } else {
            ++lastId_;
        }
        open_[ref] = std::move(reference);
        order_.push_back(ref);
        if (open_.size() > peakOpen) {
            peakOpen = open_.size();
        }
        return ref;
    }
    bool SocketInUse(int socket) const
    {
        for (const auto& entry : open_) {
            if (entry.second->socket == socket) {
                return true;
            }
        }
        return false;
    }

    std::map<quillon::DnsSdRef, std::unique_ptr<Reference>> open_;
    void Call(const char* name)
    {
        ++daemonCalls;
        if (duringCall) {
            duringCall(name);
        }
    }

    std::vector<quillon::DnsSdRef> order_;
    std::vector<quillon::DnsSdRef> freed_;
    uintptr_t lastId_ = 0x1000;
    quillon::DnsSdRef processing_ = nullptr;
};

}  // namespace qtest
