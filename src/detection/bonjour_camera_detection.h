// The base of the detectors that find cameras announcing themselves with DNS-SD: it browses
// for one service type on its adapter, resolves each instance that appears and hands the
// replies to the detector. References are costly (each one is a thread, a socket pair and a
// bus connection in Avahi's library), so only a bounded number is open at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "detection/dnssd_layer.h"
#include "detection/ip_camera_detection.h"
#include "util/process_table.h"

// What an address reply does to a camera whose address is being queried.
enum class AddressAction {
    Ignore,
    // Reported, but a better address may still come.
    ReportAndKeepQuerying,
    ReportAndEndQuery,
};

// The one link-local rule of the DNS-SD detectors: a camera's self-assigned fallback, told by
// its first octet alone.
bool IsLinkLocal(const quillon::ipaddress& address);

// Link-local addresses are kept only until a routable one arrives. held is 0.0.0.0 while the
// camera has none.
AddressAction LinkLocalAddressAction(const quillon::ipaddress& held,
                                     const quillon::ipaddress& offered);

// The value of key in a TXT record (keys compared without regard to case); false when the key
// is absent. A key without "=" has the empty value; a value is cut at its first NUL.
bool TxtValue(const unsigned char* txt, uint16_t txtLength, const char* key, std::string* value);

class BonjourCameraDetection : public IPCameraDetection, private quillon::DnsSdReplies {
public:
    static constexpr std::size_t kMaxOpenReferences = 64;
    static constexpr uint32_t kBrowseRetryMs = 10000;
    // A resolve or query that has not settled by then is given up, so that instances that
    // never answer cannot hold every reference while others wait.
    static constexpr uint32_t kEntryLifetimeMs = 5000;

    BonjourCameraDetection(ktCamDetect::PortEvents& owner, std::string serviceType,
                           std::string domain, quillon::DnsSdLayer& layer,
                           quillon::DaemonCheck& daemon);
    ~BonjourCameraDetection() override;

    int PrepareSelect(fd_set* read, fd_set* write, fd_set* except) override;
    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    void Stop() override;

    virtual void OnBrowseReply(uint32_t flags, const char* instance, const char* serviceType,
                               const char* replyDomain, uint32_t interfaceIndex);
    virtual int OnResolveReply(quillon::DnsSdRef ref, uint32_t flags, const char* fullName,
                               const char* hostTarget, uint16_t txtLength,
                               const unsigned char* txt, uint32_t interfaceIndex);
    virtual int OnQueryRecordReply(quillon::DnsSdRef ref, uint32_t flags, uint16_t recordType,
                                   uint16_t recordClass, uint16_t dataLength, const void* data,
                                   uint32_t interfaceIndex);

    // Open references: the browse and every entry.
    std::size_t OpenReferences() const;
    // Instances waiting for a free reference.
    std::size_t WaitingResolves() const { return waiting_.size(); }
    // Entries of this scan given up on an error reply or for want of one.
    std::size_t GivenUpEntries() const { return givenUp_; }

    const std::string serviceType;
    const std::string domain;
    quillon::DnsSdRef browseRef = nullptr;
    // One per camera being resolved or queried, by its reference.
    std::map<quillon::DnsSdRef, CameraRecord> entries;

protected:
    // The entry of ref; null for a reference that is not, or no longer, an entry.
    CameraRecord* EntryFor(quillon::DnsSdRef ref);
    // Drops the entry; its reference is given back once the library is out of its callbacks.
    void EndReference(quillon::DnsSdRef ref);
    // Replaces the resolve entry of resolveRef by a query for the camera's address; a camera
    // whose query does not start is dropped. Returns 1.
    int StartAddressQuery(quillon::DnsSdRef resolveRef, const char* hostTarget,
                          const CameraRecord& record);
    // The four bytes of an added A record; false for any other reply.
    static bool AddedAddress(uint32_t flags, uint16_t recordType, uint16_t dataLength,
                             const void* data, quillon::ipaddress* address);
    // Stores and reports the address as action says, ending the query when it says so.
    void ApplyAddress(quillon::DnsSdRef ref, AddressAction action,
                      const quillon::ipaddress& address);

private:
    struct WaitingResolve {
        std::string instance;
        std::string serviceType;
        std::string domain;
        uint32_t interfaceIndex;
    };
    enum Failure : unsigned {
        kNoDaemon = 1u << 0,
        kBrowseRefused = 1u << 1,
        kResolveRefused = 1u << 2,
        kProcessFailed = 1u << 3,
        kTooManyWaiting = 1u << 4,
        kUnselectable = 1u << 5,
    };
    struct Opening {
        uint64_t generation;
        uint32_t at;
    };

    void BrowseReplied(quillon::DnsSdRef ref, uint32_t flags, uint32_t interfaceIndex,
                       int32_t error, const char* instance, const char* serviceType,
                       const char* replyDomain) override;
    void ResolveReplied(quillon::DnsSdRef ref, uint32_t flags, uint32_t interfaceIndex,
                        int32_t error, const char* fullName, const char* hostTarget,
                        uint16_t txtLength, const unsigned char* txt) override;
    void QueryRecordReplied(quillon::DnsSdRef ref, uint32_t flags, uint32_t interfaceIndex,
                            int32_t error, uint16_t recordType, uint16_t recordClass,
                            uint16_t dataLength, const void* data) override;

    void StopBrowse();
    void StartScanIfNew();
    bool FirstOfScan(Failure failure);
    bool BrowseRetryDue() const;
    const char* NicName() const;
    void RequestResolve(const WaitingResolve& request);
    void StartResolve(const WaitingResolve& request);
    void StartWaitingResolves();
    void DeallocateEnded();
    bool ProcessOne(quillon::DnsSdRef ref);
    void Opened(quillon::DnsSdRef ref);
    void GiveUp(quillon::DnsSdRef ref);
    void EndOverdueEntries();
    int AddToReadSet(quillon::DnsSdRef ref, fd_set* read, int highest);
    // Whether the library may be called now; when not, every reference is let go.
    bool MayCallLibrary();
    // After a library call begun at startedAt: a slow one holds every detector off.
    void Called(const char* call, uint32_t startedAt);
    void LetGo();

    quillon::DnsSdLayer& layer_;
    quillon::DaemonCheck& daemon_;
    std::deque<WaitingResolve> waiting_;
    // Ended references still to be given back to the library.
    std::vector<quillon::DnsSdRef> ended_;
    // When each entry's reference was opened: its generation, so that a reference reused
    // within one pass is not taken for the one that select() reported, and its time.
    std::map<quillon::DnsSdRef, Opening> openedAs_;
    std::size_t givenUp_ = 0;
    uint64_t openings_ = 0;
    bool inScan_ = false;
    unsigned loggedFailures_ = 0;
    bool browseRefused_ = false;
    uint32_t browseRefusedAt_ = 0;
};

// The interface a reply on the adapter arrives on: the kernel's index of its device name,
// the host's index only when the name does not resolve.
uint32_t AdapterInterfaceIndex(const AdapterInfo& adapter);
