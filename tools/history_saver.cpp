// Saves the port history over and over until it is killed: the crash test of the history
// file kills it at random moments and checks that the history is still there.
//
//   quillon-history-saver DIRECTORY
//
// Loads DIRECTORY/PortHistory.json, then rewrites it with the first entry's deviceId counting
// up by one per save. Writes one byte to standard output after the first save, so the test
// knows the saves have begun. Stops by itself after a bounded number of saves.

#include <unistd.h>

#include <cstdio>

#include "devconfig/device_config_cache.h"
#include "manager/ip_addr_mgr.h"

namespace {

constexpr int kMaxSaves = 100000;

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    IPAddrMgr manager;
    DeviceConfigCache& cache = manager.deviceConfig;
    cache.LoadPortHistory();
    if (cache.History().empty()) {
        std::fprintf(stderr, "no history to save\n");
        return 1;
    }
    for (int save = 0; save < kMaxSaves; ++save) {
        PortHistory first = cache.History().front();
        ++first.deviceId;
        cache.UpdatePortHistory(first.Port(), first);
        if (save == 0 && write(STDOUT_FILENO, "s", 1) != 1) {
            return 1;
        }
    }
    return 0;
}
