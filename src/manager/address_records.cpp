#include "manager/ip_addr_mgr.h"

std::optional<AddressRecord> IPAddrMgr::FindAddressRecord(int32_t deviceNumber,
                                                          const std::string& mac) const
{
    for (const auto& record : addressRecords) {
        if (record.deviceNumber == deviceNumber && record.mac == mac) {
            return record;
        }
    }
    return std::nullopt;
}

void IPAddrMgr::UpdateOrAddRecord(const AddressRecord& record)
{
    for (auto& existing : addressRecords) {
        if (existing.deviceNumber == record.deviceNumber && existing.mac == record.mac) {
            existing = record;
            return;
        }
    }
    addressRecords.push_back(record);
}
