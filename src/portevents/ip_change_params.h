// The parameters of one requested change of a camera's network settings.
#pragma once

#include <string>

namespace ktCamDetect {

struct IpChangeParams {
    std::string nic;      // dotted IP of the adapter that reaches the camera
    std::string ipFrom;   // the camera's current address
    bool dhcp = false;    // the camera is to take its address by DHCP
    std::string mac;
    std::string ipTo;     // may be empty when dhcp
    std::string netmask;
    std::string gateway;
    std::string dns;
    std::string username;
    std::string password;
};

}  // namespace ktCamDetect
