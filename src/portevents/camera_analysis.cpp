// What happens to each camera a finished scan on a PoE-managed adapter found.
#include "portevents/port_events.h"

namespace ktCamDetect {

void PortEvents::DoPostDiscoveryProcessing()
{
    // Not built yet: no camera is analysed, added or re-addressed, and no port is settled.
}

}  // namespace ktCamDetect
