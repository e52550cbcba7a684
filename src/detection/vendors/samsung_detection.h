// Samsung (Hanwha) cameras and encoders answer a fixed-size broadcast request on port 7701
// with a record of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class DetectSamsung : public UDPCameraDetection {
public:
    static constexpr std::size_t kMessageLength = 262;

    explicit DetectSamsung(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not one of this vendor's cameras.
    // The camera's address is the one its reply states, not the sender's.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);

    // The request of the last probe.
    uint8_t probe[kMessageLength];
};
