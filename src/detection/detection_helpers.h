// Small functions every detector and the configuration parsers share.
#pragma once

#include <cstdint>
#include <string>

#include "util/ipaddress.h"

// Rewrites a MAC text in any form (colons, hyphens, dots or none, any case) into upper-case
// hexadecimal pairs joined by hyphens: 00:1a:2B:3c:4D:5e becomes 00-1A-2B-3C-4D-5E. Characters
// that are not hex digits are dropped; a text of other than twelve digits keeps the hyphens
// that fit.
void NormalizeMacText(std::string& mac);
void NormalizeMac(std::string& mac);

// False only for exactly "0.0.0.0".
bool IsNonZeroIp(const std::string& address);

// True for a byte outside 0x20..0x7E.
bool IsNonPrintable(unsigned char byte);

// True when an adapter of the process-wide table has exactly this address.
bool FindAdapterByIpAddress(const quillon::ipaddress& address);
