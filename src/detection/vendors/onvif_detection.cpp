#include "detection/vendors/onvif_detection.h"

#include <cstdio>
#include <utility>

#include "plugin/guid.h"
#include "plugin/host_messages.h"
#include "util/fdset.h"

namespace {

constexpr uint16_t kRemotePort = 3702;
constexpr uint16_t kLocalPort = 0;
constexpr uint32_t kPluginId = 0x1a0000;
constexpr std::size_t kReceiveBuffer = 65535;
const quillon::ipaddress kDiscoveryGroup(239, 255, 255, 250);

#define WSA_NAMESPACE "http://schemas.xmlsoap.org/ws/2004/08/addressing"
// Sent without a terminating NUL; the message id goes between the two parts.
constexpr char kProbeHead[] =
    "<?xml version=\"1.1\" encoding=\"utf-8\"?>"
    "<Envelope xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
    "xmlns=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<Header>"
    "<wsa:MessageID xmlns:wsa=\"" WSA_NAMESPACE "\">urn:uuid:";
constexpr char kProbeTail[] =
    "</wsa:MessageID>"
    "<wsa:To xmlns:wsa=\"" WSA_NAMESPACE "\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</wsa:To>"
    "<wsa:Action xmlns:wsa=\"" WSA_NAMESPACE "\">"
    "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</wsa:Action>"
    "</Header>"
    "<Body>"
    "<Probe xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\">"
    "<Types>dn:NetworkVideoTransmitter</Types>"
    "<Scopes />"
    "</Probe>"
    "</Body>"
    "</Envelope>";
#undef WSA_NAMESPACE

constexpr std::size_t kGuidText = 37;

std::string AddressText(const quillon::ipaddress& address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2],
                  address[3]);
    return text;
}

}  // namespace

OnvifDetection::OnvifDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

OnvifDetection::~OnvifDetection() = default;

const char* OnvifDetection::Name() const
{
    return "ONVIF";
}

bool OnvifDetection::BuildProbe(std::string* probe)
{
    GUID guid;
    char id[kGuidText];
    if (CoCreateGuid(&guid) != 0 || !GuidToString(guid, id, sizeof id)) {
        LogLine(LogFailure, "ONVIF camera detection is not available.  %s.",
                "Could not make a probe message id");
        return false;
    }
    probe->assign(kProbeHead);
    probe->append(id);
    probe->append(kProbeTail);
    return true;
}

bool OnvifDetection::SendProbe()
{
    pendingFullLogged_ = false;
    // Without a message id no camera could tell this probe from another; the scan goes on
    // without ONVIF.
    std::string probe;
    if (!BuildProbe(&probe)) {
        return false;
    }
    return SendDetectionPacket(probe.data(), probe.size(), kRemotePort, kLocalPort,
                               kDiscoveryGroup);
}

int OnvifDetection::ProcessReadable(fd_set* read, fd_set* write, fd_set* /*except*/)
{
    for (const auto& socket : sockets) {
        if (socket == nullptr) {
            continue;
        }
        if (quillon::IsFdSet(socket->Handle(), write)) {
            // One probe a scan: whatever happens to this one, it is not sent again.
            std::string probe;
            if (!BuildProbe(&probe)) {
                sendPending = false;
                return 0;
            }
            try {
                socket->Send(probe.data(), probe.size());
            } catch (const quillon::SocketError& error) {
                LogLine(LogFailure,
                        "ONVIF camera detection is not available.  Could not send detection "
                        "packet.  %s",
                        error.what());
                return 0;
            }
            sendPending = false;
            return 1;
        }
        if (quillon::IsFdSet(socket->Handle(), read) && ReadReplies(*socket) < 0) {
            return 0;
        }
    }
    return 1;
}

// -1 after a receive error, which is logged.
int OnvifDetection::ReadReplies(quillon::UdpSocket& socket)
{
    // Kept from pass to pass: taking and giving back 64 KiB every pass costs more than the
    // datagram's own work.
    receiveBuffer_.resize(kReceiveBuffer);
    char* const buffer = receiveBuffer_.data();
    const quillon::ipaddress adapter = GetAdapterForSocket(&socket);
    for (std::size_t n = 0; n < kDatagramsPerPass; ++n) {
        std::size_t length = 0;
        quillon::ipaddress sender;
        try {
            if (!socket.Receive(buffer, kReceiveBuffer, &length, &sender)) {
                return 0;
            }
        } catch (const quillon::SocketError& error) {
            LogLine(LogFailure, "Error receiving ONVIF detection datagram.  %s.", error.what());
            return -1;
        }
        QueueReply(sender, adapter, buffer, length);
    }
    return 0;
}

void OnvifDetection::QueueReply(const quillon::ipaddress& sender,
                                const quillon::ipaddress& adapter, const char* data,
                                std::size_t length)
{
    // A flood of replies must not hold memory without end: what the document has not yet
    // classified counts with what it has. Only the document's build empties pending, and with
    // it what the replies held.
    if (pending.empty()) {
        pendingBytes_ = 0;
    }
    if (pending.size() + results.size() >= kRepliesPerScan ||
        pendingBytes_ + length > kPendingReplyBytes) {
        if (!pendingFullLogged_) {
            LogLine(LogUnexpected,
                    "ONVIF camera detection: more replies than are kept until the next "
                    "document; replies are ignored until then.");
            pendingFullLogged_ = true;
        }
        return;
    }
    pendingBytes_ += length;
    CameraRecord record;
    record.pluginId = kPluginId;
    record.ip = sender;
    record.adapterIp = adapter;
    record.ipText = AddressText(sender);
    record.rawText.assign(data, length);
    QueuePending(std::move(record));
}

void OnvifDetection::ProcessPendingRecord(CameraRecord&& record)
{
    const std::optional<OnvifPluginChoice> choice = ClassifyOnvifCamera(record, reader_);
    if (!choice) {
        documentTypesRefused_ += reader_.RefusedDocumentType() ? 1 : 0;
        return;
    }
    if (!choice->first.empty() && !choice->second.empty()) {
        RememberPluginName(choice->first, choice->second);
    }
    // The reply has been read; the document never shows it, and the result that keeps the
    // record for the rest of the scan must not keep the reply's buffer either.
    std::string().swap(record.rawText);
    // The endpoint is the camera's identity: a second answer, or one on another adapter,
    // leaves the first record as it is.
    const std::string key = record.key;
    FileResult(key, std::move(record));
}

void OnvifDetection::Stop()
{
    // The scan's last document has been built: one line for all, as each refused reply is
    // the sender's choice.
    if (documentTypesRefused_ != 0) {
        LogLine(LogUnexpected,
                "ONVIF camera detection: %u replies with a document type declaration dropped",
                documentTypesRefused_);
        documentTypesRefused_ = 0;
    }
    UDPCameraDetection::Stop();
}

void OnvifDetection::RememberPluginName(const std::string& key, const std::string& name)
{
    if (!pluginNameByKey.emplace(key, name).second) {
        return;
    }
    pluginNameOrder_.push_back(key);
    if (pluginNameOrder_.size() > kPluginNamesKept) {
        pluginNameByKey.erase(pluginNameOrder_.front());
        pluginNameOrder_.pop_front();
    }
}

const char* OnvifDetection::NameFor(const std::string& key)
{
    const auto entry = pluginNameByKey.find(key);
    return entry != pluginNameByKey.end() ? entry->second.c_str() : Name();
}
