// Axis cameras announce their own video service type over DNS-SD.
#pragma once

#include "detection/bonjour_camera_detection.h"

// Axis cameras fall back to 192.168.0.90 when nothing gave them an address, so that address
// ranks below a link-local one.
AddressAction AxisAddressAction(const quillon::ipaddress& held, const quillon::ipaddress& offered);

class AxisDetection : public BonjourCameraDetection {
public:
    explicit AxisDetection(ktCamDetect::PortEvents& owner);
    AxisDetection(ktCamDetect::PortEvents& owner, quillon::DnsSdLayer& layer,
                  quillon::DaemonCheck& daemon);

    const char* Name() const override;
    int OnResolveReply(quillon::DnsSdRef ref, uint32_t flags, const char* fullName,
                       const char* hostTarget, uint16_t txtLength, const unsigned char* txt,
                       uint32_t interfaceIndex) override;
    int OnQueryRecordReply(quillon::DnsSdRef ref, uint32_t flags, uint16_t recordType,
                           uint16_t recordClass, uint16_t dataLength, const void* data,
                           uint32_t interfaceIndex) override;
};
