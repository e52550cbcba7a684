// PortHistory.json as a crash, a full disk or anyone with access to the directory may have
// left it. Beyond not crashing: whatever was read saves and reads back to the same entries,
// and a second save writes the same bytes as the first.
#include <string>
#include <vector>

#include "manager/ip_addr_mgr.h"
#include "support/fuzz_support.h"
#include "util/atomic_file.h"

namespace {

bool SameEntries(const std::vector<PortHistory>& a, const std::vector<PortHistory>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].poeDevice != b[i].poeDevice || a[i].poePort != b[i].poePort ||
            a[i].deviceId != b[i].deviceId || a[i].macAddress != b[i].macAddress ||
            a[i].ipAddress != b[i].ipAddress || a[i].enabled != b[i].enabled) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    qfuzz::EnterScratchDirectory();
    qfuzz::RecordingHost::Begin();
    const std::string file = "PortHistory.json";
    qfuzz::RemoveFile(quillon::PendingFileName(file));
    qfuzz::WriteFileBytes(file, data, size);

    std::vector<PortHistory> loaded;
    {
        IPAddrMgr manager;
        manager.deviceConfig.LoadPortHistory();
        loaded = manager.deviceConfig.History();
        FUZZ_CHECK(manager.deviceConfig.SavePortHistory(), "the history could not be saved");
    }
    const std::string saved = qfuzz::ReadFileBytes(file);

    IPAddrMgr manager;
    FUZZ_CHECK(manager.deviceConfig.ReadPortHistoryFile(file) == PortHistoryRead,
               "a saved history does not read back:\n" + saved);
    FUZZ_CHECK(SameEntries(loaded, manager.deviceConfig.History()),
               "the history changed on its way through the file:\n" + saved);
    FUZZ_CHECK(manager.deviceConfig.SavePortHistory(), "the history could not be saved again");
    FUZZ_CHECK(qfuzz::ReadFileBytes(file) == saved, "a second save wrote other bytes");
    return 0;
}
