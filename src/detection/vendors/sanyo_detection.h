// Sanyo cameras answer a broadcast request on port 10000 with a 512-byte block that holds
// their MAC and a chain of length-prefixed texts.
#pragma once

#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class SanyoDetection : public UDPCameraDetection {
public:
    explicit SanyoDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not one of this vendor's cameras.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);
    // The 512-byte request.
    static std::string BuildRequest();
};
