// The request class each camera driver's cameras need.
#include <cstdint>
#include <memory>

#include "ipchange/arecont_ip_change_request.h"
#include "ipchange/axis_ip_change_request.h"
#include "ipchange/dahua_ip_change_request.h"
#include "ipchange/hikvision_ip_change_request.h"
#include "ipchange/ip_change_request.h"
#include "ipchange/spectrel2_ip_change_request.h"
#include "ipchange/spectrel3_ip_change_request.h"
#include "ipchange/spectrel_flex_ip_change_request.h"

namespace ktCamDetect {

namespace {

using Maker = std::shared_ptr<IpChangeRequest> (*)(uint32_t, const IpChangeParams&, IPAddrMgr*,
                                                   PortEvents*);

template <typename Request>
std::shared_ptr<IpChangeRequest> Make(uint32_t pluginId, const IpChangeParams& params,
                                      IPAddrMgr* manager, PortEvents* owner)
{
    return std::make_shared<Request>(pluginId, params, manager, owner);
}

struct RequestClass {
    uint32_t pluginId;
    Maker make;
};

const RequestClass kRequestClasses[] = {
    {kAxisPluginId, &Make<AxisIpChangeRequest>},
    {kArecontPluginId, &Make<ArecontIpChangeRequest>},
    {kSpectrelPluginId, &Make<Spectrel2IpChangeRequest>},
    {kHikvisionPluginId, &Make<HikvisionIpChangeRequest>},
    {kSpectrelFlexPluginId, &Make<SpectrelFlexIpChangeRequest>},
    {kSpectrel3PluginId, &Make<Spectrel3IpChangeRequest>},
    {kDahuaPluginId, &Make<DahuaIpChangeRequest>},
};

}  // namespace

std::shared_ptr<IpChangeRequest> CreateIpChangeRequest(uint32_t pluginId,
                                                       const IpChangeParams& params,
                                                       IPAddrMgr* manager, PortEvents* owner)
{
    for (const RequestClass& entry : kRequestClasses) {
        if (entry.pluginId == pluginId) {
            return entry.make(pluginId, params, manager, owner);
        }
    }
    return nullptr;
}

}  // namespace ktCamDetect
