// Panasonic cameras answer a broadcast search to port 10670 with their MAC and a list of
// typed records, one of which names the model.
#pragma once

#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class PanasonicDetection : public UDPCameraDetection {
public:
    explicit PanasonicDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not one of this vendor's cameras.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);
};
