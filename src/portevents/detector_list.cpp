// The detectors of a port, in the order in which they are polled and in which their cameras
// appear in the detection document. Detectors still to come keep their places below.
#include <memory>

#include "detection/vendors/acti_detection.h"
#include "detection/vendors/arecont_detection.h"
#include "detection/vendors/axis_detection.h"
#include "detection/vendors/basler_detection.h"
#include "detection/vendors/canon_detection.h"
#include "detection/vendors/detect_upnp.h"
#include "detection/vendors/ganz_detection.h"
#include "detection/vendors/hikvision_detection.h"
#include "detection/vendors/ioimage_detection.h"
#include "detection/vendors/ipx_detection.h"
#include "detection/vendors/iqeye_detection.h"
#include "detection/vendors/iqeye_zeroconf.h"
#include "detection/vendors/onvif_detection.h"
#include "detection/vendors/panasonic_detection.h"
#include "detection/vendors/samsung_detection.h"
#include "detection/vendors/sanyo_detection.h"
#include "detection/vendors/sony_detection.h"
#include "detection/vendors/stardot_detection.h"
#include "detection/vendors/vivotek_detection.h"
#include "portevents/port_events.h"

namespace ktCamDetect {

PortEvents::DetectorList MakePortDetectors(PortEvents& owner)
{
    return {
        std::make_shared<OnvifDetection>(owner),
        std::make_shared<ActiDetection>(owner),
        std::make_shared<ArecontDetection>(owner),
        std::make_shared<SonyDetection>(owner),
        std::make_shared<VivotekDetection>(owner),
        std::make_shared<DetectSamsung>(owner),
        std::make_shared<PanasonicDetection>(owner),
        std::make_shared<CanonDetection>(owner),
        std::make_shared<GanzDetection>(owner),
        std::make_shared<SanyoDetection>(owner),
        std::make_shared<StarDotDetection>(owner),
        std::make_shared<IQEyeDetection>(owner),
        std::make_shared<AxisDetection>(owner),
        std::make_shared<BaslerDetection>(owner),
        std::make_shared<IQEyeZeroconf>(owner),
        std::make_shared<DetectUPnP>(owner),
        std::make_shared<IpxDetection>(owner),
        std::make_shared<IoimageDetection>(owner),
        std::make_shared<HikvisionDetection>(owner),
    };
}

}  // namespace ktCamDetect
