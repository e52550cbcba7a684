#include "detection/bonjour_camera_detection.h"

#include <cctype>
#include <cstring>
#include <net/if.h>

#include "plugin/clock.h"
#include "plugin/host_messages.h"
#include "util/fdset.h"

namespace {

constexpr uint16_t kRecordTypeA = 1;
constexpr uint16_t kRecordClassIn = 1;

bool SameKey(const unsigned char* entry, std::size_t length, const char* key)
{
    const std::size_t keyLength = std::strlen(key);
    if (length != keyLength) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(entry[i]) != std::tolower(static_cast<unsigned char>(key[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsLinkLocal(const quillon::ipaddress& address)
{
    return address[0] == 169;
}

AddressAction LinkLocalAddressAction(const quillon::ipaddress& held,
                                     const quillon::ipaddress& offered)
{
    if (!IsLinkLocal(offered)) {
        return AddressAction::ReportAndEndQuery;
    }
    return held[0] != 0 ? AddressAction::Ignore : AddressAction::ReportAndKeepQuerying;
}

bool TxtValue(const unsigned char* txt, uint16_t txtLength, const char* key, std::string* value)
{
    if (txt == nullptr) {
        return false;
    }
    // Each string is one length byte and that many bytes; a string that runs past the record
    // ends the walk, which the length byte bounds.
    std::size_t at = 0;
    while (at < txtLength) {
        const std::size_t length = txt[at];
        const unsigned char* text = txt + at + 1;
        if (at + 1 + length > txtLength) {
            return false;
        }
        at += 1 + length;
        const void* equals = std::memchr(text, '=', length);
        const std::size_t keyLength =
            equals != nullptr ? static_cast<const unsigned char*>(equals) - text : length;
        if (keyLength == 0 || !SameKey(text, keyLength, key)) {
            continue;
        }
        value->clear();
        if (equals != nullptr) {
            const char* start = reinterpret_cast<const char*>(text) + keyLength + 1;
            const std::size_t valueLength = length - keyLength - 1;
            value->assign(start, strnlen(start, valueLength));
        }
        return true;
    }
    return false;
}

uint32_t AdapterInterfaceIndex(const AdapterInfo& adapter)
{
    if (!adapter.nicName.empty()) {
        const unsigned int byName = if_nametoindex(adapter.nicName.c_str());
        if (byName != 0) {
            return byName;
        }
    }
    return adapter.index;
}

BonjourCameraDetection::BonjourCameraDetection(ktCamDetect::PortEvents& owner,
                                               std::string serviceType, std::string domain,
                                               quillon::DnsSdLayer& layer,
                                               quillon::DaemonCheck& daemon)
    : IPCameraDetection(owner),
      serviceType(std::move(serviceType)),
      domain(std::move(domain)),
      layer_(layer),
      daemon_(daemon)
{
}

BonjourCameraDetection::~BonjourCameraDetection()
{
    // References the daemon cannot be asked to end now stay with the library.
    StopBrowse();
}

std::size_t BonjourCameraDetection::OpenReferences() const
{
    return (browseRef != nullptr ? 1 : 0) + entries.size() + ended_.size();
}

void BonjourCameraDetection::StartScanIfNew()
{
    if (!inScan_) {
        inScan_ = true;
        loggedFailures_ = 0;
        browseRefused_ = false;
        givenUp_ = 0;
    }
}

bool BonjourCameraDetection::FirstOfScan(Failure failure)
{
    if ((loggedFailures_ & failure) != 0) {
        return false;
    }
    loggedFailures_ |= failure;
    return true;
}

bool BonjourCameraDetection::BrowseRetryDue() const
{
    return !browseRefused_ || TimeoutElapsed(browseRefusedAt_, kBrowseRetryMs);
}

const char* BonjourCameraDetection::NicName() const
{
    return adapters.empty() ? "" : adapters.begin()->second.nicName.c_str();
}

bool BonjourCameraDetection::MayCallLibrary()
{
    if (daemon_.MayCall()) {
        return true;
    }
    LetGo();
    return false;
}

void BonjourCameraDetection::Called(const char* call, uint32_t startedAt)
{
    if (!daemon_.CallTook(startedAt)) {
        return;
    }
    LogLine(LogFailure,
            "Bonjour detection on %s. %s() took %u ms; the mDNS daemon is not answering, so no "
            "DNS-SD calls are made for 5 minutes.",
            NicName(), call, static_cast<unsigned>(GetTickCount() - startedAt));
    LetGo();
}

bool BonjourCameraDetection::SendProbe()
{
    // Cameras found before the daemon went away stay in this scan's results.
    if (daemon_.HeldOff()) {
        return false;
    }
    if (!daemon_.Running()) {
        if (FirstOfScan(kNoDaemon)) {
            LogLine(LogUnexpected,
                    "Bonjour detection on %s. No mdnsd or avahi-daemon process is running; "
                    "not browsing for \"%s.%s\" cameras.",
                    NicName(), serviceType.c_str(), domain.c_str());
        }
        return false;
    }
    ClearResults();
    StopBrowse();
    for (const auto& entry : adapters) {
        const AdapterInfo& adapter = entry.second;
        quillon::DnsSdRef ref = nullptr;
        const uint32_t startedAt = GetTickCount();
        const int32_t error = layer_.Browse(&ref, AdapterInterfaceIndex(adapter),
                                            serviceType.c_str(), domain.c_str(), this);
        if (error == 0) {
            browseRef = ref;
        }
        Called("DNSServiceBrowse", startedAt);
        if (error != 0) {
            browseRefused_ = true;
            browseRefusedAt_ = GetTickCount();
            if (FirstOfScan(kBrowseRefused)) {
                LogLine(LogUnexpected,
                        "Bonjour detection on %s. Could not browse for \"%s.%s\" cameras.  "
                        "DNSServiceBrowse() returned %d.",
                        adapter.nicName.c_str(), serviceType.c_str(), domain.c_str(),
                        static_cast<int>(error));
            }
            return false;
        }
        browseRefused_ = false;
        LogLine(LogDetail, "Bonjour detection on %s. Browsing for \"%s.%s\" cameras.",
                adapter.nicName.c_str(), serviceType.c_str(), domain.c_str());
        // One browse is kept; a detector is bound to one adapter.
        break;
    }
    return browseRef != nullptr || adapters.empty();
}

int BonjourCameraDetection::PrepareSelect(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    if (active) {
        StartScanIfNew();
    }
    if ((browseRef != nullptr || !entries.empty()) && !MayCallLibrary()) {
        return -1;
    }
    EndOverdueEntries();
    DeallocateEnded();
    if (active && browseRef == nullptr && BrowseRetryDue()) {
        SendProbe();
    }
    if (browseRef == nullptr) {
        return -1;
    }
    StartWaitingResolves();
    int highest = AddToReadSet(browseRef, read, -1);
    std::vector<quillon::DnsSdRef> refs;
    for (const auto& entry : entries) {
        refs.push_back(entry.first);
    }
    for (quillon::DnsSdRef ref : refs) {
        highest = AddToReadSet(ref, read, highest);
    }
    // What could not go into the set is given back now, outside any callback.
    DeallocateEnded();
    return browseRef != nullptr ? highest : -1;
}

int BonjourCameraDetection::AddToReadSet(quillon::DnsSdRef ref, fd_set* read, int highest)
{
    const int fd = layer_.SocketOf(ref);
    if (fd >= 0 && fd < FD_SETSIZE) {
        return quillon::AddToFdSet(fd, read, highest);
    }
    // Such a reference would never be read; it is ended so that its slot goes to another.
    if (FirstOfScan(kUnselectable)) {
        LogLine(LogUnexpected,
                "Bonjour detection on %s. A \"%s.%s\" reference got descriptor %d, which "
                "select() cannot watch; it is ended.",
                NicName(), serviceType.c_str(), domain.c_str(), fd);
    }
    if (ref == browseRef) {
        LetGo();
        browseRefused_ = true;
        browseRefusedAt_ = GetTickCount();
    } else {
        EndReference(ref);
    }
    return highest;
}

int BonjourCameraDetection::ProcessReadable(fd_set* read, fd_set* /*write*/,
                                            fd_set* /*except*/)
{
    if (browseRef == nullptr) {
        return 0;
    }
    std::vector<std::pair<quillon::DnsSdRef, uint64_t>> ready;
    for (const auto& entry : entries) {
        const auto opened = openedAs_.find(entry.first);
        if (opened != openedAs_.end() && quillon::IsFdSet(layer_.SocketOf(entry.first), read)) {
            ready.emplace_back(entry.first, opened->second.generation);
        }
    }
    const bool browseReady = quillon::IsFdSet(layer_.SocketOf(browseRef), read);
    int result = 1;
    for (const auto& candidate : ready) {
        // A callback of an earlier reference of this pass may have ended this one, and a new
        // one may have been given the same address since.
        const auto opened = openedAs_.find(candidate.first);
        if (opened == openedAs_.end() || opened->second.generation != candidate.second) {
            continue;
        }
        if (!ProcessOne(candidate.first)) {
            result = 0;
            break;
        }
    }
    if (result != 0 && browseReady && browseRef != nullptr && !ProcessOne(browseRef)) {
        result = 0;
    }
    StartWaitingResolves();
    return result;
}

bool BonjourCameraDetection::ProcessOne(quillon::DnsSdRef ref)
{
    if (!MayCallLibrary()) {
        return false;
    }
    const bool isBrowse = ref == browseRef;
    const CameraRecord* entry = isBrowse ? nullptr : EntryFor(ref);
    const std::string name = entry != nullptr ? entry->name : "";
    const uint32_t startedAt = GetTickCount();
    const int32_t error = layer_.ProcessResult(ref);
    Called("DNSServiceProcessResult", startedAt);
    DeallocateEnded();
    if (error == 0) {
        return true;
    }
    if (FirstOfScan(kProcessFailed)) {
        LogLine(LogFailure,
                "Could not process socket response for service \"%s.%s\", %s %s.  "
                "DNSServiceProcessResult() returned %d",
                serviceType.c_str(), domain.c_str(), isBrowse ? "browse" : "camera",
                isBrowse ? "client" : name.c_str(), static_cast<int>(error));
    }
    return false;
}

void BonjourCameraDetection::Stop()
{
    if (givenUp_ > 0) {
        LogLine(LogUnexpected,
                "Bonjour detection on %s. %u \"%s.%s\" cameras were given up: their resolve or "
                "address query failed or had no answer within 5 seconds.",
                NicName(), static_cast<unsigned>(givenUp_), serviceType.c_str(),
                domain.c_str());
    }
    givenUp_ = 0;
    IPCameraDetection::Stop();
    StopBrowse();
    inScan_ = false;
}

void BonjourCameraDetection::StopBrowse()
{
    LetGo();
    DeallocateEnded();
}

void BonjourCameraDetection::LetGo()
{
    if (browseRef != nullptr) {
        ended_.push_back(browseRef);
        browseRef = nullptr;
    }
    for (const auto& entry : entries) {
        ended_.push_back(entry.first);
    }
    entries.clear();
    openedAs_.clear();
    waiting_.clear();
}

void BonjourCameraDetection::DeallocateEnded()
{
    // Swapped out first: a slow call lets go of everything into ended_ again, and a
    // reference must never be given back twice. While the daemon cannot be called the
    // references are kept, off every list of open work, until it can.
    std::vector<quillon::DnsSdRef> ended;
    ended.swap(ended_);
    for (quillon::DnsSdRef ref : ended) {
        if (!daemon_.MayCall()) {
            ended_.push_back(ref);
            continue;
        }
        const uint32_t startedAt = GetTickCount();
        layer_.Deallocate(ref);
        Called("DNSServiceRefDeallocate", startedAt);
    }
}

CameraRecord* BonjourCameraDetection::EntryFor(quillon::DnsSdRef ref)
{
    const auto found = entries.find(ref);
    return found != entries.end() ? &found->second : nullptr;
}

void BonjourCameraDetection::Opened(quillon::DnsSdRef ref)
{
    openedAs_[ref] = Opening{++openings_, GetTickCount()};
}

void BonjourCameraDetection::EndReference(quillon::DnsSdRef ref)
{
    if (entries.erase(ref) == 0) {
        return;
    }
    openedAs_.erase(ref);
    // The library may still be inside this reference's processing.
    ended_.push_back(ref);
}

void BonjourCameraDetection::GiveUp(quillon::DnsSdRef ref)
{
    if (EntryFor(ref) != nullptr) {
        EndReference(ref);
        ++givenUp_;
    }
}

void BonjourCameraDetection::EndOverdueEntries()
{
    std::vector<quillon::DnsSdRef> overdue;
    for (const auto& opened : openedAs_) {
        if (TimeoutElapsed(opened.second.at, kEntryLifetimeMs)) {
            overdue.push_back(opened.first);
        }
    }
    for (quillon::DnsSdRef ref : overdue) {
        GiveUp(ref);
    }
}

void BonjourCameraDetection::BrowseReplied(quillon::DnsSdRef ref, uint32_t flags,
                                           uint32_t interfaceIndex, int32_t error,
                                           const char* instance, const char* replyType,
                                           const char* replyDomain)
{
    if (error != 0 || ref != browseRef || instance == nullptr || replyType == nullptr ||
        replyDomain == nullptr) {
        return;
    }
    OnBrowseReply(flags, instance, replyType, replyDomain, interfaceIndex);
}

void BonjourCameraDetection::ResolveReplied(quillon::DnsSdRef ref, uint32_t flags,
                                            uint32_t interfaceIndex, int32_t error,
                                            const char* fullName, const char* hostTarget,
                                            uint16_t txtLength, const unsigned char* txt)
{
    if (EntryFor(ref) == nullptr) {
        return;
    }
    // An instance the daemon cannot resolve answers nothing more; its slot goes to another.
    if (error != 0) {
        GiveUp(ref);
        return;
    }
    OnResolveReply(ref, flags, fullName != nullptr ? fullName : "", hostTarget, txtLength, txt,
                   interfaceIndex);
}

void BonjourCameraDetection::QueryRecordReplied(quillon::DnsSdRef ref, uint32_t flags,
                                                uint32_t interfaceIndex, int32_t error,
                                                uint16_t recordType, uint16_t recordClass,
                                                uint16_t dataLength, const void* data)
{
    if (EntryFor(ref) == nullptr) {
        return;
    }
    if (error != 0) {
        GiveUp(ref);
        return;
    }
    OnQueryRecordReply(ref, flags, recordType, recordClass, dataLength, data, interfaceIndex);
}

void BonjourCameraDetection::OnBrowseReply(uint32_t flags, const char* instance,
                                           const char* replyType, const char* replyDomain,
                                           uint32_t interfaceIndex)
{
    const bool added = (flags & quillon::kDnsSdFlagAdd) != 0;
    for (auto known = results.begin(); known != results.end(); ++known) {
        if (known->second.name != instance) {
            continue;
        }
        if (!added) {
            results.erase(known);
            LogLine(LogProgress, "Removing camera \"%s\" from service browse \"%s.%s\".",
                    instance, serviceType.c_str(), domain.c_str());
        }
        return;
    }
    if (!added) {
        for (auto waiting = waiting_.begin(); waiting != waiting_.end(); ++waiting) {
            if (waiting->instance == instance) {
                waiting_.erase(waiting);
                break;
            }
        }
        LogLine(LogProgress, "Removing camera \"%s\" from service browse \"%s.%s\".", instance,
                serviceType.c_str(), domain.c_str());
        return;
    }
    RequestResolve(WaitingResolve{instance, replyType, replyDomain, interfaceIndex});
}

void BonjourCameraDetection::RequestResolve(const WaitingResolve& request)
{
    if (OpenReferences() < kMaxOpenReferences) {
        StartResolve(request);
        return;
    }
    for (const WaitingResolve& waiting : waiting_) {
        if (waiting.instance == request.instance) {
            return;
        }
    }
    if (waiting_.size() < kMaxResultsPerScan) {
        waiting_.push_back(request);
        return;
    }
    if (FirstOfScan(kTooManyWaiting)) {
        LogLine(LogUnexpected,
                "Bonjour detection on %s. Too many \"%s.%s\" services at once; camera \"%s\" "
                "and any further ones are not resolved.",
                NicName(), serviceType.c_str(), domain.c_str(), request.instance.c_str());
    }
}

void BonjourCameraDetection::StartResolve(const WaitingResolve& request)
{
    if (!MayCallLibrary()) {
        return;
    }
    quillon::DnsSdRef ref = nullptr;
    const uint32_t startedAt = GetTickCount();
    const int32_t error =
        layer_.Resolve(&ref, request.interfaceIndex, request.instance.c_str(),
                       request.serviceType.c_str(), request.domain.c_str(), this);
    if (error == 0) {
        CameraRecord record;
        record.name = request.instance;
        entries[ref] = record;
        Opened(ref);
    }
    Called("DNSServiceResolve", startedAt);
    if (error != 0) {
        if (FirstOfScan(kResolveRefused)) {
            LogLine(LogUnexpected,
                    "Camera \"%s\" browse for service \"%s.%s\" failed.  Browse callback sent "
                    "error %d.",
                    request.instance.c_str(), serviceType.c_str(), domain.c_str(),
                    static_cast<int>(error));
        }
        return;
    }
    LogLine(LogDetail, "Resolving camera \"%s\" for service \"%s.%s\"", request.instance.c_str(),
            serviceType.c_str(), domain.c_str());
}

void BonjourCameraDetection::StartWaitingResolves()
{
    while (!waiting_.empty() && browseRef != nullptr && OpenReferences() < kMaxOpenReferences) {
        const WaitingResolve request = waiting_.front();
        waiting_.pop_front();
        StartResolve(request);
    }
}

int BonjourCameraDetection::OnResolveReply(quillon::DnsSdRef ref, uint32_t /*flags*/,
                                           const char* /*fullName*/, const char* /*hostTarget*/,
                                           uint16_t txtLength, const unsigned char* txt,
                                           uint32_t interfaceIndex)
{
    CameraRecord* entry = EntryFor(ref);
    if (entry == nullptr) {
        return 0;
    }
    const AdapterInfo* adapter = nullptr;
    for (const auto& candidate : adapters) {
        if (AdapterInterfaceIndex(candidate.second) == interfaceIndex) {
            adapter = &candidate.second;
            break;
        }
    }
    if (adapter == nullptr) {
        return 0;
    }
    entry->adapterIp = adapter->ipAddress;
    std::string mac;
    if (TxtValue(txt, txtLength, "macaddress", &mac)) {
        entry->mac = mac;
    }
    return 1;
}

int BonjourCameraDetection::OnQueryRecordReply(quillon::DnsSdRef /*ref*/, uint32_t /*flags*/,
                                               uint16_t /*recordType*/, uint16_t /*recordClass*/,
                                               uint16_t /*dataLength*/, const void* /*data*/,
                                               uint32_t /*interfaceIndex*/)
{
    return 0;
}

int BonjourCameraDetection::StartAddressQuery(quillon::DnsSdRef resolveRef,
                                              const char* hostTarget, const CameraRecord& record)
{
    quillon::DnsSdRef queryRef = nullptr;
    int32_t error = -1;
    if (hostTarget != nullptr && MayCallLibrary()) {
        const uint32_t startedAt = GetTickCount();
        error = layer_.QueryRecord(&queryRef, 0, hostTarget, kRecordTypeA, kRecordClassIn, this);
        if (error == 0) {
            entries[queryRef] = record;
            Opened(queryRef);
        }
        Called("DNSServiceQueryRecord", startedAt);
    }
    LogLine(LogDetail, error != 0 ? "Failed to start DNSServiceQueryRecord"
                                  : "started DNSServiceQueryRecord");
    EndReference(resolveRef);
    return 1;
}

bool BonjourCameraDetection::AddedAddress(uint32_t flags, uint16_t recordType,
                                          uint16_t dataLength, const void* data,
                                          quillon::ipaddress* address)
{
    if ((flags & quillon::kDnsSdFlagAdd) == 0 || recordType != kRecordTypeA || dataLength != 4 ||
        data == nullptr) {
        return false;
    }
    std::memcpy(address->data, data, 4);
    return true;
}

void BonjourCameraDetection::ApplyAddress(quillon::DnsSdRef ref, AddressAction action,
                                          const quillon::ipaddress& address)
{
    CameraRecord* entry = EntryFor(ref);
    if (entry == nullptr || action == AddressAction::Ignore) {
        return;
    }
    entry->ip = address;
    AddOrUpdateResult(*entry);
    if (action == AddressAction::ReportAndEndQuery) {
        EndReference(ref);
    }
}
