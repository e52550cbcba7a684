// A MAC and an address that the host reported on one PoE port.
#pragma once

#include <cstdint>
#include <string>

struct AddressRecord {
    int32_t deviceNumber = 0;   // the host's PoE device (switch)
    int32_t addressNumber = 0;  // the port of that device
    std::string mac;            // as the host wrote it, not normalised
    std::string address;        // as the host wrote it
    uint8_t flag = 0;           // set once discovery has found the MAC on this port
};
