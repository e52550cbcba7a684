// A PoE port: the PoE device number and the port number on it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace ktCamDetect {

using PoePort = std::pair<int, int>;

const PoePort kNoPort{-1, -1};

// "first:second".
std::string PortToString(const PoePort& port);

struct PoePortHash {
    std::size_t operator()(const PoePort& port) const
    {
        if (port.first < 0 || port.second < 0) {
            return 0;
        }
        return (static_cast<std::size_t>(port.first) << 8) | static_cast<std::size_t>(port.second);
    }
};

enum PoeMode : int {
    // Discovery and result reporting only.
    PoeNotManaged = 0,
    // The adapter feeds one PoE port.
    PoeDedicated = 1,
    // One adapter serves several ports of one PoE device.
    PoeSwitch = 2,
};

}  // namespace ktCamDetect
