// IPX cameras answer a broadcast search on port 8992 with a fixed-size record that names
// their product by a numeric code.
#pragma once

#include <cstdint>
#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class IpxDetection : public UDPCameraDetection {
public:
    explicit IpxDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not one of this vendor's cameras.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);
    // The model name of a product code; oem when the reply's OEM byte is not 0.
    static std::string ModelName(uint32_t code, bool oem);
};
