// MAC texts carried in device UUIDs. The time-based versions 1 and 6 end in the node, which
// devices fill with their MAC address; devices that mark their UUID f keep the same layout.
#pragma once

#include <string>

// The MAC text of a UUID whose version digit (the first character of its third group) is 1,
// 6 or f; empty for any other UUID and for a text that is not one.
std::string MacFromUuid(const std::string& uuid);

// The last group of a UUID as six pairs joined by hyphens, characters as they were; empty
// unless that group is exactly twelve characters. The version digit is not looked at.
std::string MacTextFromUuidNode(const std::string& uuid);
