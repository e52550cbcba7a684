// One camera seen on a PoE switch port: which port, under which device id, and whether it
// is the enabled camera of that port.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "devconfig/config_record.h"
#include "util/json_array_writer.h"

// (poeDevice, poePort); (-1,-1) when no port is known.
using HistoryPort = std::pair<int32_t, int32_t>;

class PortHistory : public quillon::IJsonSerializable {
public:
    PortHistory() = default;
    PortHistory(const ConfigRecord& record, int32_t poeDevice, int32_t poePort);
    PortHistory(const PortHistory&) = default;
    PortHistory& operator=(const PortHistory&) = default;

    std::string GetTypeName() const override;
    void Serialize(quillon::JsonValue& object) const override;
    // A member that is not a number reads as 0; a member that is not a string leaves its
    // text as it was.
    void Deserialize(const quillon::JsonValue& object);

    HistoryPort Port() const { return {poeDevice, poePort}; }

    int32_t poeDevice = 0;
    int32_t poePort = 0;
    int32_t deviceId = 0;
    std::string macAddress;
    std::string ipAddress;
    int32_t enabled = 0;
};

// What reading the history file found.
enum PortHistoryReadResult {
    PortHistoryRead = 1,
    PortHistoryMissing = 2,
    PortHistoryUnreadable = 5,
};
