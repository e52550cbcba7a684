// An answer to the SSDP search, as anyone on the camera network may send one, taken the way a
// received datagram is: the bytes up to the first NUL are the answer, handed to the detector
// with a sender; whatever follows that NUL is what the device's web server answers to the
// description request. The fetch runs over a socket pair, so nothing ever connects to a
// network. One detector serves the whole run, scan after scan, as a flood of answers would
// reach it; every scan must keep its records and its log lines bounded.
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "detection/vendors/detect_upnp.h"
#include "portevents/port_events.h"
#include "support/fuzz_support.h"
#include "util/datagram_view.h"

namespace {

const char kAdapterMac[] = "02-00-00-00-00-01";
const quillon::ipaddress kAdapter(192, 0, 2, 1);
const quillon::ipaddress kAdapterBroadcast(192, 0, 2, 255);
const quillon::ipaddress kOtherSender(192, 0, 2, 10);
// Answers per scan: enough for the device cap to be reached now and then.
constexpr std::size_t kAnswersPerScan = DetectUPnP::kScanLimit + 16;
// Each reason of refusal is logged at most once a scan, and the count once at its end.
constexpr std::size_t kMaxRefusalLinesPerScan = 8;
constexpr int kMaxPasses = 64;

// Every fetch's peer is the other end of a socket pair, fed with the description bytes.
class PairedUPnP : public DetectUPnP {
public:
    using DetectUPnP::DetectUPnP;

    std::string description;
    int peer = -1;

protected:
    std::unique_ptr<quillon::TcpStream> OpenStream(const std::string& host, long port) override
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) {
            throw quillon::SocketError(errno, "Couldn't create socket pair");
        }
        auto stream = std::make_unique<quillon::TcpStream>(host, port);
        stream->Adopt(ends[0]);
        // What the pair's buffer does not take is lost, as a peer that stops sending loses it.
        const ssize_t sent = send(ends[1], description.data(), description.size(), MSG_NOSIGNAL);
        (void)sent;
        shutdown(ends[1], SHUT_WR);
        if (peer >= 0) {
            close(peer);
        }
        peer = ends[1];
        return stream;
    }
};

class Run {
public:
    Run()
        : owner_(nullptr, kAdapterMac,
                 [](ktCamDetect::PortEvents&) { return ktCamDetect::PortEvents::DetectorList(); }),
          detector_(owner_)
    {
        AdapterInfo adapter;
        adapter.ipAddress = kAdapter;
        adapter.netmask = quillon::ipaddress(255, 255, 255, 0);
        adapter.nicName = "fuzz0";
        Adapters()[kAdapterMac] = adapter;
        StartScan();
    }

    void Answer(const std::string& datagram, const SsdpAnswer& answer,
                const std::string& description, const quillon::ipaddress& sender)
    {
        // A scan ignores a host's repeated answers, and most inputs name the same few hosts:
        // most repeats start a new scan, so that they are fetched and described too.
        if (answers_ == kAnswersPerScan || (Repeats(answer) && ++repeats_ % 8 != 0)) {
            EndScan();
            StartScan();
        }
        ++answers_;
        detector_.description = description;
        detector_.HandleSsdpReply(datagram, kAdapter, sender);
        ServeFetches();
        CheckRecords();
    }

private:
    bool Repeats(const SsdpAnswer& answer) const
    {
        for (const auto& fetch : detector_.fetches) {
            if (fetch->host == answer.host) {
                return fetch->uuid == answer.uuid;
            }
        }
        return false;
    }

    void StartScan()
    {
        host_ = &qfuzz::RecordingHost::Begin();
        AdapterInfo adapter = Adapters()[kAdapterMac];
        detector_.BindAdapter(kAdapterMac, adapter);
        // No search goes out: an inactive detector opens no socket of its own.
        detector_.active = false;
        answers_ = 0;
    }

    void EndScan()
    {
        detector_.FinishScan();
        FUZZ_CHECK(detector_.HeldBytes() == 0,
                   std::to_string(detector_.HeldBytes()) + " bytes held after the scan");
        detector_.Stop();
        std::size_t refusals = host_->LinesContaining("Error UPnP failed to connect") +
                               host_->LinesContaining("Error in uPnP URL") +
                               host_->LinesContaining("devices in one scan") +
                               host_->LinesContaining("answers refused in this scan");
        FUZZ_CHECK(refusals <= kMaxRefusalLinesPerScan,
                   std::to_string(refusals) + " refusal lines in one scan");
    }

    // Until every open fetch has ended, as select() would report its socket.
    void ServeFetches()
    {
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            const int highest = detector_.PrepareSelect(&read, &write, &except);
            if (highest < 0) {
                return;
            }
            timeval now{0, 0};
            if (select(highest + 1, &read, &write, &except, &now) < 0) {
                return;
            }
            detector_.ProcessReadable(&read, &write, &except);
        }
        for (const auto& fetch : detector_.fetches) {
            FUZZ_CHECK(fetch->stream == nullptr && !fetch->waiting,
                       "a fetch over the socket pair did not end");
        }
    }

    void CheckRecords()
    {
        FUZZ_CHECK(detector_.results.size() <= DetectUPnP::kScanLimit,
                   std::to_string(detector_.results.size()) + " results in one scan");
        FUZZ_CHECK(detector_.fetches.size() <= DetectUPnP::kScanLimit,
                   std::to_string(detector_.fetches.size()) + " fetches in one scan");
        for (const auto& entry : detector_.results) {
            const CameraRecord& record = entry.second;
            FUZZ_CHECK(entry.first.size() <= DetectUPnP::kMaxUuid,
                       "a key of " + std::to_string(entry.first.size()) + " bytes");
            // Each text is at most two element values cut at 128 (a name with its serial
            // number), the UUID, or a MAC made of either.
            for (const std::string* text : {&record.name, &record.mac, &record.model,
                                            &record.firmware, &record.oem}) {
                FUZZ_CHECK(text->size() <= 2 * 128 + 2,
                           "a record text of " + std::to_string(text->size()) + " bytes");
            }
        }
        for (const auto& fetch : detector_.fetches) {
            in_addr host{};
            FUZZ_CHECK(inet_pton(AF_INET, fetch->host.c_str(), &host) == 1,
                       "a fetch from " + fetch->host);
            const quillon::ipaddress address = quillon::ipaddress::FromNetworkOrder(host.s_addr);
            FUZZ_CHECK(address[0] != 0 && address[0] != 127 && address[0] < 224 &&
                           address != kAdapter && address != kAdapterBroadcast,
                       "a fetch from the server itself or from no camera: " + fetch->host);
            FUZZ_CHECK(fetch->uuid.size() <= DetectUPnP::kMaxUuid, "an unbounded UUID");
            FUZZ_CHECK(fetch->received <= DetectUPnP::kMaxDescription + 1,
                       std::to_string(fetch->received) + " bytes read for one description");
            if (fetch->stream == nullptr && !fetch->waiting) {
                FUZZ_CHECK(fetch->text.capacity() == std::string().capacity(),
                           "a closed fetch holds " + std::to_string(fetch->text.capacity()) +
                               " bytes");
            }
        }
    }

    ktCamDetect::PortEvents owner_;
    PairedUPnP detector_;
    qfuzz::RecordingHost* host_ = nullptr;
    std::size_t answers_ = 0;
    std::size_t repeats_ = 0;
};

bool PartOf(const std::string& part, const std::string& text)
{
    return part.empty() || text.find(part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static Run run;
    // The detector reads the datagram up to its first NUL, as the receive buffer holds it.
    const std::string datagram = quillon::DatagramView(data, size).Text(0);
    const std::string description =
        datagram.size() < size
            ? std::string(reinterpret_cast<const char*>(data) + datagram.size() + 1,
                          size - datagram.size() - 1)
            : std::string();
    const SsdpAnswer answer = DetectUPnP::ParseSsdpAnswer(datagram);
    const SsdpAnswer again = DetectUPnP::ParseSsdpAnswer(datagram);
    FUZZ_CHECK(answer.uuid == again.uuid && answer.host == again.host &&
                   answer.port == again.port && answer.path == again.path &&
                   answer.hasLocation == again.hasLocation && answer.hasUrl == again.hasUrl,
               "a second reading of the same answer differs");
    FUZZ_CHECK(!answer.hasUrl || answer.hasLocation, "a URL without a LOCATION line");
    FUZZ_CHECK(PartOf(answer.uuid, datagram), "the UUID is not part of the answer");
    FUZZ_CHECK(answer.uuid.size() <= DetectUPnP::kMaxUuid, "an unbounded UUID");
    FUZZ_CHECK(PartOf(answer.host, datagram), "the host is not part of the answer");
    FUZZ_CHECK(PartOf(answer.path, datagram), "the path is not part of the answer");
    FUZZ_CHECK(answer.host.find_first_of("/:") == std::string::npos,
               "the host holds a separator: " + answer.host);
    FUZZ_CHECK(answer.uuid.find_first_of("\n") == std::string::npos, "the UUID spans lines");
    if (answer.hasUrl) {
        const std::string request = DetectUPnP::DescriptionRequest(answer.path, answer.host);
        FUZZ_CHECK(request.size() == answer.path.size() + answer.host.size() + 26,
                   "the request is not the path and the host in the fixed frame");
    }
    // Mostly the sender the answer names, as a device answering for itself is; the refused
    // addresses among them stay refused.
    in_addr named{};
    const bool numeric = inet_pton(AF_INET, answer.host.c_str(), &named) == 1;
    const quillon::ipaddress sender =
        numeric ? quillon::ipaddress::FromNetworkOrder(named.s_addr) : kOtherSender;
    run.Answer(datagram, answer, description, sender);
    return 0;
}
