// Prints how much CPU the manager's loop uses while it has nothing to do: no adapters at all,
// and one adapter whose controller watches no descriptor.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <thread>

#include "manager/ip_addr_mgr.h"

namespace {

// Stands in for an adapter with nothing to wait for: it leaves the sets untouched and returns -1
// as the highest descriptor, so the loop must find its own way to sleep.
class QuietController : public ktCamDetect::PortController {
public:
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void Process(fd_set*, fd_set*, fd_set*) override {}
    bool IsAddressingInProgress() const override { return false; }
};

double CpuSeconds()
{
    // RUSAGE_SELF sums all threads of the process, so the loop's time counts although another
    // thread reads it.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double WallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void Measure(const char* name, bool withController, int seconds)
{
    IPAddrMgr manager;
    if (withController) {
        manager.networkKnown = 1;
        manager.portsByMac["02-00-00-00-00-01"] = std::make_shared<QuietController>();
    }
    const double cpu0 = CpuSeconds();
    const double wall0 = WallSeconds();
    std::thread reader([&] { manager.Run(); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // Stop has to come before join, which waits for Run to return. The thread uses manager by
    // reference, so it must be joined before manager goes out of scope.
    manager.Stop();
    reader.join();
    const double cpu = CpuSeconds() - cpu0;
    const double wall = WallSeconds() - wall0;
    // With 0.05 s of CPU in 5 s this prints 1.000%.
    std::printf("%-40s %6.3f%% of one core (%.4f s CPU in %.1f s)\n", name,
                100.0 * cpu / wall, cpu, wall);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    Measure("idle loop, no adapters:", false, seconds);
    Measure("idle loop, one adapter, no descriptor:", true, seconds);
    return 0;
}
