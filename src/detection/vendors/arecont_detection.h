// Arecont cameras answer a broadcast to their TFTP port with their MAC, name and versions.
#pragma once

#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class ArecontDetection : public UDPCameraDetection {
public:
    explicit ArecontDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not one of this vendor's cameras.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);
};

// Arecont models that answer the search but are left to other drivers; any case.
bool IsArecontExcludedModel(const std::string& model);
