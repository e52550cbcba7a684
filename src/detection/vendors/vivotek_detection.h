// Vivotek cameras answer a broadcast search to port 10000 that carries an id of the searcher's
// choosing; the reply echoes the id and lists typed records.
#pragma once

#include <cstdint>
#include <string>
#include <sys/select.h>

#include "detection/udp_camera_detection.h"

class VivotekDetection : public UDPCameraDetection {
public:
    explicit VivotekDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not one of this vendor's cameras.
    // Whether it answers this detector's probe is for AnswersOwnProbe.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);

    // Drawn once per detector; every probe of every scan carries it.
    uint32_t probeId;

protected:
    bool AnswersOwnProbe(const quillon::DatagramView& datagram) const override;
};
