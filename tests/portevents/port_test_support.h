// What the controller tests share: a fake clock, detectors that answer when told to, a
// manager that records its posts and an ARP manager that records its calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <net/if.h>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "detection/ip_camera_detection.h"
#include "manager/adapter_table.h"
#include "manager/ip_addr_mgr.h"
#include "netcfg/os_object_factory.h"
#include "plugin/clock.h"
#include "plugin/host_messages.h"
#include "portevents/commands.h"
#include "portevents/port_events.h"
#include "support/log_recorder.h"

namespace porttest {

using ktCamDetect::PortEvents;

inline uint32_t& Now()
{
    static uint32_t now = 0;
    return now;
}

inline uint32_t FakeTicks()
{
    return Now();
}

// Answers only when told to: each Answer is one reply, reported as activity by the next read.
class FakeDetector : public IPCameraDetection {
public:
    FakeDetector(PortEvents& owner, const char* name) : IPCameraDetection(owner), name_(name) {}

    int PrepareSelect(fd_set*, fd_set*, fd_set*) override { return -1; }
    int ProcessReadable(fd_set*, fd_set*, fd_set*) override
    {
        const int activity = replies;
        replies = 0;
        return activity;
    }
    const char* Name() const override { return name_; }
    void Stop() override
    {
        IPCameraDetection::Stop();
        ++stops;
    }

    void Answer(const std::string& mac)
    {
        CameraRecord record;
        record.mac = mac;
        record.ip = quillon::ipaddress(192, 0, 2, 50);
        results[mac] = record;
        ++replies;
    }
    // A reply that files nothing new still counts as activity.
    void Repeat() { ++replies; }

    int replies = 0;
    int stops = 0;

private:
    const char* name_;
};

// A request whose exchange never moves: it stays in whatever status the test gives it.
class StillRequest : public ktCamDetect::IpChangeRequest {
public:
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    int ProcessIo(fd_set*, fd_set*, fd_set*) override { return 0; }
    void StopHttpWork() override { ++stops; }
    int stops = 0;
};

// Files a still request of the port in that status, as the addressing would.
inline std::shared_ptr<StillRequest> FileStillRequest(PortEvents& port, const std::string& ip,
                                                      const std::string& mac, int status)
{
    auto request = std::make_shared<StillRequest>();
    request->owner = &port;
    request->nic = port.GetAdapterAddress();
    request->ipFrom = ip;
    request->mac = mac;
    request->status = status;
    port.ipChangeRequests[ip].push_back(request);
    return request;
}

struct Post {
    // What each controller returned from AppendResults, in map order.
    std::vector<bool> last;
    std::string document;
};

class RecordingManager : public IPAddrMgr {
public:
    void PostDiscoveryResult() override
    {
        TiXmlElement detection("Detection");
        Post post;
        for (auto& entry : portsByMac) {
            post.last.push_back(entry.second->AppendResults(detection));
        }
        post.document = PrintXmlCompact(detection);
        posts.push_back(post);
    }

    std::vector<Post> posts;
};

struct ArpCall {
    std::string operation;
    std::string nicIp;
    std::string ip;
    std::string mac;
};

class RecordingArpManager : public ArpManager {
public:
    explicit RecordingArpManager(std::vector<ArpCall>& calls, const bool* routesFail = nullptr)
        : calls_(calls), routesFail_(routesFail)
    {
    }
    bool DeleteArp(const AdapterTable&, const std::string& ip, const std::string& mac) override
    {
        calls_.push_back({"DeleteArp", "", ip, mac});
        return true;
    }
    bool SetArp(const std::string& nicIp, const AdapterTable&, const std::string& ip,
                const std::string& mac) override
    {
        calls_.push_back({"SetArp", nicIp, ip, mac});
        return true;
    }
    bool CreateRoute(const std::string& nicIp, const AdapterTable&, const std::string& dst,
                     const std::string&) override
    {
        calls_.push_back({"CreateRoute", nicIp, dst, ""});
        return routesFail_ == nullptr || !*routesFail_;
    }

private:
    std::vector<ArpCall>& calls_;
    const bool* routesFail_;
};

class RecordingFactory : public Varden_OSObjectFactory::OSObjectFactory {
public:
    ArpManager* CreateArpManager() override { return new RecordingArpManager(calls, &routesFail); }
    std::vector<ArpCall> calls;
    // The kernel refuses every route from then on.
    bool routesFail = false;
};

// A recording factory that is the process's while it lives, for a test body that is no
// fixture: an assertion that fails leaves the body early, and a later test of the process
// must find neither this factory nor the adapters the body entered.
class InstalledRecordingFactory : public RecordingFactory {
public:
    InstalledRecordingFactory() { Varden_OSObjectFactory::OSObjectFactory::SetInstance(this); }
    ~InstalledRecordingFactory() override
    {
        Adapters().clear();
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(nullptr);
    }
    InstalledRecordingFactory(const InstalledRecordingFactory&) = delete;
    InstalledRecordingFactory& operator=(const InstalledRecordingFactory&) = delete;
};

inline std::string KindOf(const ktCamDetect::Command& command)
{
    if (dynamic_cast<const ktCamDetect::DiscoverCameras*>(&command) != nullptr) {
        return "DiscoverCameras";
    }
    if (dynamic_cast<const ktCamDetect::AddressCameras*>(&command) != nullptr) {
        return "AddressCameras";
    }
    if (dynamic_cast<const ktCamDetect::StartPostAddressingWaitPeriod*>(&command) != nullptr) {
        return "StartPostAddressingWaitPeriod";
    }
    if (dynamic_cast<const ktCamDetect::AddressingVerification*>(&command) != nullptr) {
        return "AddressingVerification";
    }
    return "other";
}

// The queue as "Kind(trigger)" entries, front first.
inline std::vector<std::string> QueueText(const PortEvents& port)
{
    std::vector<std::string> text;
    for (const auto& command : port.commands.Items()) {
        text.push_back(KindOf(*command) + "(" + std::to_string(command->trigger) + ")");
    }
    return text;
}

// Every test starts on the fake clock with a recording ARP manager and an empty adapter table,
// and leaves the process as it found it.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Now() = 1000000;
        SetTickSource(&FakeTicks);
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(&factory);
        Adapters().clear();
    }
    void TearDown() override
    {
        Adapters().clear();
        Varden_OSObjectFactory::OSObjectFactory::SetInstance(nullptr);
        SetTickSource(nullptr);
    }

    static void AddAdapter(const std::string& mac, const quillon::ipaddress& ip)
    {
        AdapterInfo adapter;
        adapter.ipAddress = ip;
        adapter.netmask = quillon::ipaddress(255, 255, 255, 0);
        adapter.nicName = "eth-" + mac.substr(mac.size() - 2);
        Adapters()[mac] = adapter;
    }

    // A controller with fake detectors, known to the manager.
    std::shared_ptr<PortEvents> MakePort(const std::string& mac, int detectorCount = 2)
    {
        auto port = std::make_shared<PortEvents>(
            &manager, mac, [detectorCount](PortEvents& owner) {
                static const char* const names[] = {"FakeA", "FakeB", "FakeC"};
                PortEvents::DetectorList list;
                for (int i = 0; i < detectorCount; ++i) {
                    list.push_back(std::make_shared<FakeDetector>(owner, names[i]));
                }
                return list;
            });
        manager.portsByMac[mac] = port;
        return port;
    }

    static FakeDetector& Detector(PortEvents& port, std::size_t index)
    {
        return static_cast<FakeDetector&>(*port.detectors.at(index));
    }

    static void Pass(PortEvents& port)
    {
        fd_set read;
        fd_set write;
        fd_set except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        port.FillFdSets(&read, &write, &except);
        port.Process(&read, &write, &except);
    }

    // Moves the clock to `at` milliseconds after base, in steps of one second, with one pass
    // at each step.
    static void RunUntil(PortEvents& port, uint32_t base, uint32_t at)
    {
        while (static_cast<uint32_t>(Now() - base) < at) {
            const uint32_t step = std::min<uint32_t>(1000, at - static_cast<uint32_t>(Now() - base));
            Now() += step;
            Pass(port);
        }
    }

    qtest::LogRecorder log;
    RecordingFactory factory;
    RecordingManager manager;
};

// The server's adapter of the real-scan tests: 192.0.2.1/24 on srv0, as the kernel of the
// calling thread's namespace numbers it, entered in the adapter table under mac.
inline void EnterServerAdapter(const std::string& mac)
{
    AdapterInfo adapter;
    adapter.index = if_nametoindex("srv0");
    adapter.ipAddress = quillon::ipaddress(192, 0, 2, 1);
    adapter.netmask = quillon::ipaddress(255, 255, 255, 0);
    adapter.nicName = "srv0";
    Adapters()[mac] = adapter;
}

// Starts the port's scan and runs the manager's loop until the scan ends or limit has passed;
// the seconds the scan took.
inline double RunScan(IPAddrMgr& manager, PortEvents& port, std::chrono::seconds limit)
{
    const auto started = std::chrono::steady_clock::now();
    port.Start();
    while (port.discovering && std::chrono::steady_clock::now() - started < limit) {
        manager.Poll();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - started)
               .count() /
           1000.0;
}

}  // namespace porttest
