// Cameras that announce themselves by UUID (ONVIF endpoints, UPnP devices) often make it from
// their MAC address: the time-based UUID versions carry a node id in their last group.
#pragma once

#include <string>

// The MAC text (six pairs joined by hyphens) of a UUID text whose version digit is 1, 6 or f;
// empty for any other version or a text that is not shaped like a UUID.
std::string MacFromUuid(const std::string& text);

// The last group of a UUID text as six pairs joined by hyphens, whatever its version; empty
// when that group is not twelve characters long. The characters are kept as they are.
std::string MacTextFromUuidNode(const std::string& text);
