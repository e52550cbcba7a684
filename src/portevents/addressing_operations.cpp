// The re-addressing of the adapter's cameras: network table set-up, the wait after it, the
// verification scan and the abort when the port is interrupted.
#include "portevents/port_events.h"

namespace ktCamDetect {

void PortEvents::ProcessIpAddressingRequest(TiXmlElement& /*devices*/, uint32_t /*pluginId*/,
                                            IpChangeParams& /*params*/)
{
    // Not built yet: the host's requests are neither filed nor reported.
}

void PortEvents::ProcessIpChangeRequests()
{
    // Not built yet: no request is started and an addressing command is never completed here.
}

void PortEvents::OnPostAddressingWaitDone()
{
    // Not built yet: no verification scan is queued after the wait.
}

void PortEvents::FinishVerification()
{
    // Not built yet: unseen cameras are neither given up nor waited for again, and verified
    // cameras are not added.
}

void PortEvents::AbortAddressing()
{
    // Not built yet: waiting addressing commands stay queued, a running wait goes on and no
    // request is aborted.
}

void PortEvents::WriteIpChangeRequests(TiXmlElement& /*parent*/)
{
    // Not built yet: no request is written into the settings.
}

}  // namespace ktCamDetect
