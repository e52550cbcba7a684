// Basler cameras announce a web server over DNS-SD; their instance names carry the vendor.
#pragma once

#include <string>

#include "detection/bonjour_camera_detection.h"

// The MAC text for a serial number: the vendor's prefix and the number after the first two
// characters in hex. False, leaving mac alone, when that number does not fit the three bytes
// the vendor leaves for it.
bool BaslerMacFromSerial(const std::string& serial, std::string* mac);

class BaslerDetection : public BonjourCameraDetection {
public:
    explicit BaslerDetection(ktCamDetect::PortEvents& owner);
    BaslerDetection(ktCamDetect::PortEvents& owner, quillon::DnsSdLayer& layer,
                    quillon::DaemonCheck& daemon);

    const char* Name() const override;
    void OnBrowseReply(uint32_t flags, const char* instance, const char* serviceType,
                       const char* replyDomain, uint32_t interfaceIndex) override;
    int OnResolveReply(quillon::DnsSdRef ref, uint32_t flags, const char* fullName,
                       const char* hostTarget, uint16_t txtLength, const unsigned char* txt,
                       uint32_t interfaceIndex) override;
    int OnQueryRecordReply(quillon::DnsSdRef ref, uint32_t flags, uint16_t recordType,
                           uint16_t recordClass, uint16_t dataLength, const void* data,
                           uint32_t interfaceIndex) override;
};
