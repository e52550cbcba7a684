// ONVIF cameras answer a WS-Discovery probe multicast for network video transmitters. Replies
// are kept unparsed until the detection document is built; classification then decides which
// of the host's drivers takes each camera, and that choice outlives the scan.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <sys/select.h>
#include <vector>

#include "detection/udp_camera_detection.h"
#include "detection/vendors/onvif_classification.h"

class OnvifDetection : public UDPCameraDetection {
public:
    explicit OnvifDetection(ktCamDetect::PortEvents& owner);
    ~OnvifDetection() override;

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;
    // The plug-in name classification chose for the camera, or "ONVIF". The text stays valid
    // until the next ProcessPendingRecord.
    const char* NameFor(const std::string& key) override;
    // Also reports the replies of the scan that declared a document type.
    void Stop() override;
    void ProcessPendingRecord(CameraRecord&& record) override;

    // The probe with a new message id; false, after a log line, when no id could be made.
    static bool BuildProbe(std::string* probe);

    // Endpoint key to plug-in name, across scans; the oldest entries go first once it is full.
    std::map<std::string, std::string> pluginNameByKey;

    // Replies waiting for the document, counting the cameras already filed this scan, and the
    // bytes they hold; the document's build frees both.
    static constexpr std::size_t kRepliesPerScan = kMaxResultsPerScan;
    static constexpr std::size_t kPendingReplyBytes = 8u << 20;
    static constexpr std::size_t kPluginNamesKept = 4096;
    // Datagrams read from one socket in one pass, so a burst leaves the kernel's buffer soon.
    static constexpr std::size_t kDatagramsPerPass = 128;

private:
    // Every reply enters pending here, within the scan's bounds.
    void QueueReply(const quillon::ipaddress& sender, const quillon::ipaddress& adapter,
                    const char* data, std::size_t length);
    void RememberPluginName(const std::string& key, const std::string& name);
    int ReadReplies(quillon::UdpSocket& socket);

    std::vector<char> receiveBuffer_;
    std::deque<std::string> pluginNameOrder_;
    ProbeMatchReader reader_;
    // The bytes of the replies in pending.
    std::size_t pendingBytes_ = 0;
    bool pendingFullLogged_ = false;
    unsigned documentTypesRefused_ = 0;
};
