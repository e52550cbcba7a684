// Ganz cameras answer a scrambled status request that carries a discovery account.
#pragma once

#include <string>
#include <sys/select.h>
#include <vector>

#include "detection/udp_camera_detection.h"

class GanzDetection : public UDPCameraDetection {
public:
    explicit GanzDetection(ktCamDetect::PortEvents& owner);

    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;

    // Fills record from one reply; false when the reply is not one of this vendor's cameras.
    static bool ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                           std::string* key);

    // The request as it goes on the wire, with the current account and password.
    static std::string BuildRequest();
    // Each byte of the range becomes its complement with the two halves swapped; applying it
    // twice gives the bytes back. A length below 1 changes nothing.
    static void Scramble(unsigned char* start, int length);
    // The tokens between runs of spaces; no empty tokens.
    static std::vector<std::string> SplitText(const std::string& text);

    // The account and password the request carries; at most 7 characters each, since the
    // request holds each in 8 NUL-padded bytes. A longer value is refused with a log line and
    // the default is used. They are never logged.
    static bool SetDiscoveryAccount(const std::string& account);
    static bool SetDiscoveryPassword(const std::string& password);
    static const std::string& DiscoveryAccount();
    static const std::string& DiscoveryPassword();
    static const char* const kDefaultAccount;
    static const char* const kDefaultPassword;
};
