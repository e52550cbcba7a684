// Sony cameras answer a broadcast enquiry on port 2380 with a frame of "key:value" fields.
#pragma once

#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class SonyDetection : public UDPCameraDetection {
public:
    explicit SonyDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not a framed answer (the enquiry
    // itself among them). The camera's own address field, when present, replaces the
    // sender's address in record.ip.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);

private:
    // Files the camera unless its key is already there or its address is one of the server's
    // own; true when it was filed.
    bool FileCamera(const std::string& key, const CameraRecord& record);
};
