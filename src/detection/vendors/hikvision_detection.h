// Hikvision devices answer an XML inquiry multicast on port 37020 with an XML description of
// themselves.
#pragma once

#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class HikvisionDetection : public UDPCameraDetection {
public:
    explicit HikvisionDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    // 1 unless the last datagram read had no element, so the scan is ended by an unchanged
    // result check rather than by the owner's inactivity stop.
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply holds no element.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);

    // The inquiry as it goes on the wire, carrying that message id.
    static std::string BuildInquiry(const char* guidText);

private:
    // The inquiry of this scan, as sent.
    std::string inquiry_;
};
