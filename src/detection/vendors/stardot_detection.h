// StarDot cameras answer a one-byte broadcast on port 7364 with a line of text.
#pragma once

#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class StarDotDetection : public UDPCameraDetection {
public:
    explicit StarDotDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not one of this vendor's cameras.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);
};
