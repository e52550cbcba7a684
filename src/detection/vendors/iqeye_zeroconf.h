// IQeye cameras announce a web server over DNS-SD under names that begin with "IQ".
#pragma once

#include <string>

#include "detection/bonjour_camera_detection.h"

class IQEyeZeroconf : public BonjourCameraDetection {
public:
    explicit IQEyeZeroconf(ktCamDetect::PortEvents& owner);
    IQEyeZeroconf(ktCamDetect::PortEvents& owner, quillon::DnsSdLayer& layer,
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
