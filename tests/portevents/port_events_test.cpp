// The controller on the fake clock: when a scan ends, what it posts, its part of the
// detection document, the settling of IP change requests, the wait after re-addressing, and
// its adapter lookups.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "port_test_support.h"

namespace {

using ktCamDetect::PoePort;
using porttest::FakeDetector;
using porttest::Now;
using porttest::PortTest;
using porttest::QueueText;
using S = ktCamDetect::PortEvents;

const char* const kMac = "02-00-00-00-00-0A";
const std::string kNoMoreActivity = "No more camera activity. Stopping further scanning.";
const std::string kNoNewCameras = "Port events on MAC 02-00-00-00-00-0A. No new cameras detected";
const std::string kNewCameras = "Port events on MAC 02-00-00-00-00-0A. New cameras detected";

// Scans are run from two clock positions: an ordinary one, and one where the clock wraps
// during the scan.
class ScanEnd : public PortTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        PortTest::SetUp();
        AddAdapter(kMac, quillon::ipaddress(192, 0, 2, 1));
        Now() = GetParam();
        port = MakePort(kMac);
        port->Start();
        base = Now();
        ASSERT_TRUE(port->discovering);
        ASSERT_TRUE(port->InState(S::StateDiscoveryInprogress));
    }

    FakeDetector& A() { return Detector(*port, 0); }
    FakeDetector& B() { return Detector(*port, 1); }
    void At(uint32_t offset) { RunUntil(*port, base, offset); }
    // A reply read by a pass at the current time.
    void Answer(FakeDetector& detector, const std::string& mac)
    {
        detector.Answer(mac);
        Pass(*port);
    }
    void Repeat(FakeDetector& detector)
    {
        detector.Repeat();
        Pass(*port);
    }

    std::shared_ptr<S> port;
    uint32_t base = 0;
};

TEST_P(ScanEnd, AnswersOnlyInTheFirstTenSecondsEndTwentySecondsAfterTheLast)
{
    At(1000);
    Answer(A(), "00-00-5E-00-53-01");
    At(9000);
    // Activity before ten seconds compares nothing.
    Answer(B(), "00-00-5E-00-53-02");
    At(28999);
    EXPECT_TRUE(port->discovering);
    EXPECT_EQ(log.Count(25, kNoNewCameras) + log.Count(25, kNewCameras), 0u) << log.Dump();
    At(29000);
    EXPECT_FALSE(port->discovering);
    EXPECT_EQ(log.Count(25, kNoMoreActivity), 1u) << log.Dump();
    EXPECT_EQ(log.Count(25, "Port events 02-00-00-00-00-0A. Switching to Idle state."), 1u);
    EXPECT_TRUE(port->InState(S::StateIdle));
    EXPECT_TRUE(port->commands.Empty());
    EXPECT_EQ(A().stops, 1);
    EXPECT_EQ(B().stops, 1);
    // The one post of the scan is the final one, with both cameras.
    ASSERT_EQ(manager.posts.size(), 1u);
    EXPECT_EQ(manager.posts[0].last, std::vector<bool>{true});
    EXPECT_NE(manager.posts[0].document.find("<FakeA name=\"\" mac=\"00-00-5E-00-53-01\""), std::string::npos)
        << manager.posts[0].document;
    EXPECT_NE(manager.posts[0].document.find("<FakeB name=\"\" mac=\"00-00-5E-00-53-02\""), std::string::npos);
}

TEST_P(ScanEnd, ChangedComparisonPostsAndUnchangedOneEnds)
{
    At(2000);
    Answer(A(), "00-00-5E-00-53-01");
    At(10000);
    Repeat(A());
    // The first comparison sees the new camera: intermediate post, the scan goes on.
    EXPECT_EQ(log.Count(25, kNewCameras), 1u) << log.Dump();
    EXPECT_TRUE(port->discovering);
    ASSERT_EQ(manager.posts.size(), 1u);
    EXPECT_EQ(manager.posts[0].last, std::vector<bool>{false});
    // A reply within ten seconds of that comparison compares nothing.
    At(15000);
    Repeat(A());
    EXPECT_EQ(manager.posts.size(), 1u);
    EXPECT_TRUE(port->discovering);
    // Nothing changed at the next one: the scan ends.
    At(20000);
    Repeat(B());
    EXPECT_EQ(log.Count(25, kNoNewCameras), 1u) << log.Dump();
    EXPECT_EQ(log.Count(25, kNoMoreActivity), 0u);
    EXPECT_FALSE(port->discovering);
    EXPECT_TRUE(port->InState(S::StateIdle));
    ASSERT_EQ(manager.posts.size(), 2u);
    EXPECT_EQ(manager.posts[1].last, std::vector<bool>{true});
}

TEST_P(ScanEnd, NewCameraAfterAComparisonKeepsScanning)
{
    At(10000);
    Answer(A(), "00-00-5E-00-53-01");
    At(21000);
    Answer(B(), "00-00-5E-00-53-02");
    EXPECT_EQ(log.Count(25, kNewCameras), 2u) << log.Dump();
    EXPECT_TRUE(port->discovering);
    // Then the cameras fall silent.
    At(40999);
    EXPECT_TRUE(port->discovering);
    At(41000);
    EXPECT_EQ(log.Count(25, kNoMoreActivity), 1u) << log.Dump();
    EXPECT_FALSE(port->discovering);
}

// Files its camera only when it reads, as a socket's reply is filed.
class FilingOnRead : public FakeDetector {
public:
    explicit FilingOnRead(S& owner) : FakeDetector(owner, "FakeB") {}
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override
    {
        if (!arrived.empty()) {
            FakeDetector::Answer(arrived);
            arrived.clear();
        }
        return FakeDetector::ProcessReadable(read, write, except);
    }
    std::string arrived;
};

// A pass that comes late (a detector held the loop) finds the replies of every detector
// waiting at once; the comparison it makes must see all of them.
TEST_F(PortTest, ALatePassReadsEveryDetectorBeforeComparing)
{
    AddAdapter(kMac, quillon::ipaddress(192, 0, 2, 1));
    auto port = std::make_shared<S>(&manager, kMac, [](S& owner) {
        return S::DetectorList{std::make_shared<FakeDetector>(owner, "FakeA"),
                               std::make_shared<FilingOnRead>(owner)};
    });
    manager.portsByMac[kMac] = port;
    port->Start();
    Now() += 76000;
    Detector(*port, 0).Repeat();
    static_cast<FilingOnRead&>(*port->detectors[1]).arrived = "00-00-5E-00-53-07";
    Pass(*port);
    EXPECT_EQ(log.Count(25, kNewCameras), 1u) << log.Dump();
    EXPECT_TRUE(port->discovering);
    ASSERT_EQ(manager.posts.size(), 1u);
    EXPECT_NE(manager.posts[0].document.find("mac=\"00-00-5E-00-53-07\""), std::string::npos)
        << manager.posts[0].document;
    // The next comparison finds nothing new and ends the scan with the camera.
    Now() += 10000;
    Detector(*port, 0).Repeat();
    Pass(*port);
    EXPECT_FALSE(port->discovering);
    ASSERT_EQ(manager.posts.size(), 2u);
    EXPECT_NE(manager.posts[1].document.find("mac=\"00-00-5E-00-53-07\""), std::string::npos);
}

class QuietRequest : public ktCamDetect::IpChangeRequest {
public:
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    int ProcessIo(fd_set*, fd_set*, fd_set*) override { return 0; }
    void OnDetected(const std::string& ip) override { detectedAt.push_back(ip); }
    std::vector<std::string> detectedAt;
};

TEST_P(ScanEnd, WithARequestPendingOnlyAComparisonEndsTheScan)
{
    auto request = std::make_shared<QuietRequest>();
    request->ipFrom = "203.0.113.5";
    request->mac = "00-00-5E-00-53-09";
    request->status = ktCamDetect::IpChangeRunning;
    port->ipChangeRequests[request->ipFrom].push_back(request);
    At(60000);
    EXPECT_TRUE(port->discovering);
    Repeat(A());
    EXPECT_EQ(log.Count(25, kNoNewCameras), 1u) << log.Dump();
    EXPECT_FALSE(port->discovering);
}

INSTANTIATE_TEST_SUITE_P(Clock, ScanEnd, ::testing::Values(1000000u, 0xFFFFFFFFu - 15000u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 1000000u ? std::string("Ordinary")
                                                           : std::string("AcrossTheWrap");
                         });

// "Last" of the adapter's status element follows the state the port is in.
TEST_F(PortTest, AppendResultsMarksLastByState)
{
    struct Case {
        S::StateIndex state;
        bool last;
    };
    const Case cases[] = {
        {S::StateIdle, true},
        {S::StateDiscoveryInprogress, false},
        {S::StateAddressingInprogress, false},
        {S::StatePostAddressingWaitPeriod, true},
        {S::StateAddressingVerificationInprogress, false},
    };
    AddAdapter(kMac, quillon::ipaddress(192, 0, 2, 1));
    std::shared_ptr<S> port = MakePort(kMac);
    Detector(*port, 0).Answer("00-00-5E-00-53-01");
    port->RefreshResults();
    for (const Case& c : cases) {
        port->currentState = port->states[c.state];
        TiXmlElement detection("Detection");
        EXPECT_EQ(port->AppendResults(detection), c.last) << c.state;
        EXPECT_EQ(PrintXmlCompact(detection),
                  std::string("<Detection><FakeA name=\"\" mac=\"00-00-5E-00-53-01\" ip=\"192.0.2.50\" "
                              "model=\"\" firmware=\"\" oem=\"\" adapter=\"0.0.0.0\" /><Status><Adapter "
                              "Address=\"192.0.2.1\" MAC=\"02-00-00-00-00-0A\" Last=\"") +
                      (c.last ? "1" : "0") + "\" /></Status></Detection>")
            << c.state;
    }
}

TEST_F(PortTest, AdaptersOfOneDocumentShareTheStatusElement)
{
    AddAdapter("02-00-00-00-00-01", quillon::ipaddress(192, 0, 2, 1));
    AddAdapter("02-00-00-00-00-02", quillon::ipaddress(198, 51, 100, 1));
    std::shared_ptr<S> first = MakePort("02-00-00-00-00-01");
    std::shared_ptr<S> second = MakePort("02-00-00-00-00-02");
    first->currentState = first->states[S::StateIdle];
    second->currentState = second->states[S::StateDiscoveryInprogress];
    Detector(*second, 1).Answer("00-00-5E-00-53-07");
    second->RefreshResults();

    manager.PostDiscoveryResult();
    ASSERT_EQ(manager.posts.size(), 1u);
    EXPECT_EQ(manager.posts[0].last, (std::vector<bool>{true, false}));
    EXPECT_EQ(manager.posts[0].document,
              "<Detection><Status><Adapter Address=\"192.0.2.1\" MAC=\"02-00-00-00-00-01\" Last=\"1\" />"
              "<Adapter Address=\"198.51.100.1\" MAC=\"02-00-00-00-00-02\" Last=\"0\" /></Status>"
              "<FakeB name=\"\" mac=\"00-00-5E-00-53-07\" ip=\"192.0.2.50\" model=\"\" firmware=\"\" "
              "oem=\"\" adapter=\"0.0.0.0\" /></Detection>");
}

// The manager's document is put together from the cameras each adapter printed when it built
// them; it must be byte for byte the document built whole, copied into one tree and printed,
// including where the shared Status element stands, what TinyXML escapes, and the mending of
// what XML 1.0 cannot carry.
std::vector<std::string> g_documents;

int RecordDocuments(HostMessage* message, int)
{
    if (message->command == HostCmdDetection && message->type == HostTypeXml) {
        g_documents.emplace_back(static_cast<const char*>(message->payload),
                                 message->payloadLength);
    }
    return 0;
}

std::string WithoutTime(const std::string& document)
{
    const std::size_t at = document.find("DetectedAt=\"");
    const std::size_t end = at == std::string::npos ? at : document.find('"', at + 12);
    return end == std::string::npos ? document : document.substr(0, at) + document.substr(end + 1);
}

// A real controller in all but its camera text, so that the manager builds its document
// whole, copying every adapter's cameras into one tree, as it does where a part needs mending.
class BuiltWhole : public ktCamDetect::PortController {
public:
    explicit BuiltWhole(std::shared_ptr<S> port) : port_(std::move(port)) {}
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void Process(fd_set*, fd_set*, fd_set*) override {}
    bool IsAddressingInProgress() const override { return false; }
    bool AppendResults(TiXmlElement& detection) override { return port_->AppendResults(detection); }

private:
    std::shared_ptr<S> port_;
};

std::string WholeDocument(const IPAddrMgr& manager)
{
    IPAddrMgr whole;
    for (const auto& entry : manager.portsByMac) {
        whole.portsByMac[entry.first] =
            std::make_shared<BuiltWhole>(std::static_pointer_cast<S>(entry.second));
    }
    const std::size_t sent = g_documents.size();
    whole.PostDiscoveryResult();
    const std::string document = g_documents.size() == sent + 1 ? g_documents.back() : "";
    g_documents.resize(sent);
    return document;
}

struct AdapterCase {
    const char* mac;
    // Per camera: the detector it stands under, its name and its model.
    std::vector<std::tuple<int, std::string, std::string>> cameras;
    bool scanning;
};

struct SpliceCase {
    const char* name;
    std::vector<AdapterCase> adapters;
    // Whether every adapter's cameras can be used as printed.
    bool spliced;
};

TEST_F(PortTest, TheSplicedDocumentIsTheDocumentBuiltWhole)
{
    const SpliceCase cases[] = {
        {"TwoAdaptersWithCameras",
         {{"02-00-00-00-00-01", {{0, "Caf\xc3\xa9 & <Co> \"1\" 'a'", "M-1"}, {1, "B", "M-2"}}, false},
          {"02-00-00-00-00-02", {{0, "C", "M-3"}, {2, "D", "M>4"}}, true}},
         true},
        {"TheFirstAdapterFoundNothing",
         {{"02-00-00-00-00-01", {}, true},
          {"02-00-00-00-00-02", {{1, "E", "M-5"}}, false},
          {"02-00-00-00-00-03", {{0, "F", "M-6"}, {1, "G", "M-7"}}, true}},
         true},
        {"OneAdapterFoundNothing", {{"02-00-00-00-00-01", {}, false}}, true},
        {"ACameraNeedsMending",
         {{"02-00-00-00-00-01", {{3, "H", "M-8"}, {0, "H2", "M-8"}}, true},
          {"02-00-00-00-00-02", {{1, "I", "M-9"}}, true}},
         false},
        {"AnAdapterNeedsMending",
         {{"02-00-00-00-00-\x01", {{0, "J", "M-10"}}, true},
          {"02-00-00-00-00-02", {{1, "K", "M-11"}}, false}},
         true},
    };
    for (const SpliceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Adapters().clear();
        IPAddrMgr manager;
        int n = 0;
        for (const AdapterCase& a : c.adapters) {
            AddAdapter(a.mac, quillon::ipaddress(192, 0, 2, static_cast<uint8_t>(++n)));
            auto port = std::make_shared<S>(&manager, a.mac, [](S& owner) {
                S::DetectorList list;
                // Cameras stand under their detector's name, which for the last is not one
                // XML 1.0 can carry.
                for (const char* name : {"FakeA", "FakeB", "FakeC", "Fake\xff"}) {
                    list.push_back(std::make_shared<FakeDetector>(owner, name));
                }
                return list;
            });
            port->currentState =
                port->states[a.scanning ? S::StateDiscoveryInprogress : S::StateIdle];
            for (const auto& [detector, name, model] : a.cameras) {
                CameraRecord record;
                record.mac = "00-00-5E-00-53-" + std::to_string(10 + ++n);
                record.ip = quillon::ipaddress(192, 0, 2, static_cast<uint8_t>(100 + n));
                record.name = name;
                record.model = model;
                static_cast<FakeDetector&>(*port->detectors.at(detector)).results[record.mac] =
                    record;
            }
            port->RefreshResults();
            manager.portsByMac[a.mac] = port;
        }
        bool usable = true;
        for (const auto& entry : manager.portsByMac) {
            usable = usable && entry.second->CamerasText() != nullptr;
        }
        EXPECT_EQ(usable, c.spliced);

        const HostCallback before = StoredHostCallback();
        StoreHostCallback(&RecordDocuments);
        g_documents.clear();
        manager.PostDiscoveryResult();
        std::vector<std::string> whole{WholeDocument(manager)};
        // The document follows the next build: a camera gone from the last adapter.
        auto& last = *std::static_pointer_cast<S>(manager.portsByMac.rbegin()->second);
        for (const auto& detector : last.detectors) {
            if (!detector->results.empty()) {
                detector->results.erase(detector->results.begin());
                break;
            }
        }
        last.RefreshResults();
        manager.PostDiscoveryResult();
        whole.push_back(WholeDocument(manager));
        StoreHostCallback(before);

        ASSERT_EQ(g_documents.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(WithoutTime(g_documents[i]), WithoutTime(whole[i])) << i;
            EXPECT_EQ(g_documents[i].find('\xff'), std::string::npos) << i;
        }
    }
}

// A request whose work has just ended leaves the network tables; a time-out on a PoE port
// gets one rediscovery, unless the port is already retrying or will scan anyway.
struct SettleCase {
    const char* name;
    int before;
    int after;
    int mode;
    ktCamDetect::CommandTrigger frontTrigger;
    bool discoveryWaiting;
    bool tablesRemoved;
    bool retryQueued;
};

void PrintTo(const SettleCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettlingRequest : public ktCamDetect::IpChangeRequest {
public:
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    void OnDetected(const std::string& ip) override { detectedAt.push_back(ip); }
    std::vector<std::string> detectedAt;
    int ProcessIo(fd_set*, fd_set*, fd_set*) override
    {
        status = next;
        return 1;
    }
    int next = 0;
};

class RequestSettling : public PortTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(RequestSettling, TablesAndRetry)
{
    const SettleCase& c = GetParam();
    std::shared_ptr<S> port = MakePort(kMac);
    port->mode = c.mode;
    port->currentState = port->states[S::StateAddressingInprogress];
    auto running = std::make_shared<ktCamDetect::AddressCameras>(&manager, port.get(), c.frontTrigger);
    running->status = ktCamDetect::Executing;
    port->commands.Append(running);
    if (c.discoveryWaiting) {
        port->commands.Append(std::make_shared<ktCamDetect::DiscoverCameras>(
            &manager, port.get(), ktCamDetect::TriggerCablePluggedIn));
    }
    auto request = std::make_shared<SettlingRequest>();
    request->ipFrom = "203.0.113.5";
    request->mac = "00-00-5E-00-53-09";
    request->status = c.before;
    request->next = c.after;
    request->owner = port.get();
    port->ipChangeRequests[request->ipFrom].push_back(request);
    // A running request has its network tables; one that ended earlier gave them up then.
    if (c.before == ktCamDetect::IpChangeRunning) {
        ASSERT_TRUE(request->SetUpNetworkTables());
    }
    // Another camera's exchange still runs, so the addressing command stays where it is.
    porttest::FileStillRequest(*port, "203.0.113.6", "00-00-5E-00-53-0A", ktCamDetect::IpChangeRunning);
    factory.calls.clear();
    const std::size_t queued = port->commands.Size();
    log.Clear();

    Pass(*port);

    ASSERT_EQ(factory.calls.size(), c.tablesRemoved ? 1u : 0u);
    if (c.tablesRemoved) {
        EXPECT_EQ(factory.calls[0].operation, "DeleteArp");
        EXPECT_EQ(factory.calls[0].ip, "203.0.113.5");
        EXPECT_EQ(factory.calls[0].mac, "00-00-5E-00-53-09");
        EXPECT_EQ(log.Count(25, "Port Events 02-00-00-00-00-0A. Done with addressing operations for camera "
                                "203.0.113.5,00-00-5E-00-53-09. Deleting network table entries"),
                  1u)
            << log.Dump();
    }
    EXPECT_EQ(port->commands.Size(), queued + (c.retryQueued ? 1 : 0));
    if (c.retryQueued) {
        EXPECT_EQ(QueueText(*port).back(), "DiscoverCameras(7)");
        EXPECT_EQ(log.Count(25, "Port Events 02-00-00-00-00-0A. Addressing operation for camera "
                                "203.0.113.5,00-00-5E-00-53-09 failed due to time out error. "
                                "Queuing discover command for a one time retry"),
                  1u)
            << log.Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestSettling,
    ::testing::Values(
        SettleCase{"Accepted", 3, 1, 1, ktCamDetect::TriggerClientRequestedAddressing, false, true, false},
        SettleCase{"TimeOutOnPoePort", 3, -1, 1, ktCamDetect::TriggerClientRequestedAddressing, false, true, true},
        SettleCase{"TimeOutOnSwitch", 3, -1, 2, ktCamDetect::TriggerCablePluggedIn, false, true, true},
        SettleCase{"TimeOutWhileRetrying", 3, -1, 1, ktCamDetect::TriggerAddressingRetry, false, true, false},
        SettleCase{"TimeOutWithoutTrigger", 3, -1, 1, ktCamDetect::TriggerNone, false, true, false},
        SettleCase{"TimeOutWithDiscoveryWaiting", 3, -1, 1, ktCamDetect::TriggerClientRequestedAddressing, true, true, false},
        SettleCase{"TimeOutNotPoeManaged", 3, -1, 0, ktCamDetect::TriggerClientRequestedAddressing, false, true, false},
        SettleCase{"OtherFailure", 3, -6, 1, ktCamDetect::TriggerClientRequestedAddressing, false, true, false},
        SettleCase{"StillRunning", 3, 3, 1, ktCamDetect::TriggerClientRequestedAddressing, false, false, false},
        SettleCase{"FailedEarlier", -1, -1, 1, ktCamDetect::TriggerClientRequestedAddressing, false, false, false},
        SettleCase{"Verified", 1, 0, 1, ktCamDetect::TriggerClientRequestedAddressing, false, false, false}),
    [](const ::testing::TestParamInfo<SettleCase>& info) { return info.param.name; });

TEST_F(PortTest, WaitAfterAddressingLastsTheRescanDelay)
{
    std::shared_ptr<S> port = MakePort(kMac);
    manager.rescanDelay = 20;
    port->currentState = port->states[S::StateAddressingInprogress];
    port->commands.Append(std::make_shared<ktCamDetect::StartPostAddressingWaitPeriod>(
        &manager, port.get(), ktCamDetect::TriggerClientRequestedAddressing));
    port->commands.Process();
    ASSERT_TRUE(port->InState(S::StatePostAddressingWaitPeriod));
    const uint32_t start = Now();
    EXPECT_EQ(port->waitStart, start);
    RunUntil(*port, start, 19999);
    EXPECT_EQ(port->waitStart, start);
    RunUntil(*port, start, 20000);
    EXPECT_EQ(port->waitStart, 0u);
}

TEST_F(PortTest, RescanDelayBeyondTheClockRangeDoesNotWrapShort)
{
    std::shared_ptr<S> port = MakePort(kMac);
    // 4294968 s is just over 2^32 ms; multiplied in 32 bits it would be a 704 ms wait.
    manager.rescanDelay = 4294968;
    port->waitStart = Now();
    port->waiting = true;
    const uint32_t start = Now();
    RunUntil(*port, start, 100000);
    EXPECT_EQ(port->waitStart, start);
}

// Every command that moves the port into another state restarts the retry window; one that
// finds the port already there leaves it.
TEST_F(PortTest, RetryWindowCountsFromTheLastChangeOfState)
{
    std::shared_ptr<S> port = MakePort(kMac);
    port->currentState = port->states[S::StateIdle];
    port->OnClientRequestedDiscovery();
    uint32_t start = 0;
    uint32_t last = 0;
    uint32_t interval = 0;
    port->retry->GetTimes(start, last, interval);
    EXPECT_EQ(start, Now());

    Now() += 5000;
    port->commands.InsertNext(std::make_shared<ktCamDetect::DiscoverCameras>(
        &manager, port.get(), port->commands.FrontTrigger()));
    port->commands.CompleteCurrent();
    ASSERT_EQ(QueueText(*port), std::vector<std::string>{"DiscoverCameras(4)"});
    port->retry->GetTimes(start, last, interval);
    EXPECT_EQ(start, Now() - 5000);

    Now() += 5000;
    port->commands.InsertNext(std::make_shared<ktCamDetect::StartPostAddressingWaitPeriod>(
        &manager, port.get(), port->commands.FrontTrigger()));
    port->commands.CompleteCurrent();
    port->retry->GetTimes(start, last, interval);
    EXPECT_EQ(start, Now());
}

// A scan starting from Idle posts at once; one that follows another posts only when the
// results changed.
TEST_F(PortTest, ScanStartPostsFromIdleOrOnChange)
{
    std::shared_ptr<S> port = MakePort(kMac);
    port->currentState = port->states[S::StateIdle];
    port->OnClientRequestedDiscovery();
    EXPECT_EQ(manager.posts.size(), 1u);

    port->commands.InsertNext(std::make_shared<ktCamDetect::AddressingVerification>(
        &manager, port.get(), port->commands.FrontTrigger()));
    port->commands.CompleteCurrent();
    EXPECT_TRUE(port->InState(S::StateAddressingVerificationInprogress));
    EXPECT_EQ(manager.posts.size(), 1u);

    // Not bound to an adapter, the detectors keep their cameras across scans.
    Detector(*port, 0).Answer("00-00-5E-00-53-01");
    port->commands.InsertNext(std::make_shared<ktCamDetect::DiscoverCameras>(
        &manager, port.get(), port->commands.FrontTrigger()));
    port->commands.CompleteCurrent();
    EXPECT_EQ(manager.posts.size(), 2u);
}

// Without an adapter entry, disabled, or without an address, the detectors are not bound but
// the scan still runs.
TEST_F(PortTest, ScanBindsDetectorsOnlyToAUsableAdapter)
{
    struct Case {
        const char* name;
        bool listed;
        bool enabled;
        quillon::ipaddress ip;
        bool bound;
    };
    const Case cases[] = {
        {"Usable", true, true, quillon::ipaddress(192, 0, 2, 1), true},
        {"NotListed", false, true, quillon::ipaddress(192, 0, 2, 1), false},
        {"Disabled", true, false, quillon::ipaddress(192, 0, 2, 1), false},
        {"NoAddress", true, true, quillon::ipaddress(), false},
    };
    for (const Case& c : cases) {
        Adapters().clear();
        if (c.listed) {
            AddAdapter(kMac, c.ip);
        }
        std::shared_ptr<S> port = MakePort(kMac);
        port->enabled = c.enabled;
        Detector(*port, 0).Answer("00-00-5E-00-53-01");
        port->BeginDiscovery();
        EXPECT_TRUE(port->discovering) << c.name;
        EXPECT_EQ(Detector(*port, 0).adapters.size(), c.bound ? 1u : 0u) << c.name;
        EXPECT_EQ(Detector(*port, 0).results.empty(), c.bound) << c.name;
    }
}

// Works off its queue as the ONVIF detector does: every queued record becomes a camera.
class QueueingDetector : public FakeDetector {
public:
    explicit QueueingDetector(S& owner) : FakeDetector(owner, "ONVIF") {}
    void ProcessPendingRecord(CameraRecord&& record) override { AddOrUpdateResult(record); }
};

// A camera whose cable was pulled must not come back from a reply queued before the reset.
TEST_F(PortTest, ResetDiscardsQueuedRecordsAsWellAsResults)
{
    AddAdapter(kMac, quillon::ipaddress(192, 0, 2, 1));
    auto port = std::make_shared<S>(&manager, kMac, [](S& owner) {
        return S::DetectorList{std::make_shared<QueueingDetector>(owner)};
    });
    FakeDetector& detector = Detector(*port, 0);
    detector.Answer("00-00-5E-00-53-01");
    CameraRecord queued;
    queued.mac = "00-00-5E-00-53-02";
    queued.ip = quillon::ipaddress(192, 0, 2, 52);
    ASSERT_TRUE(detector.QueuePending(queued));

    port->ResetDetectionResults(false);
    EXPECT_TRUE(detector.results.empty());
    EXPECT_TRUE(detector.pending.empty());
    port->RefreshResults();
    EXPECT_EQ(PrintXmlCompact(*port->detection), "<Detection />");
}

TEST_F(PortTest, AdapterAddressFallsBackInOrder)
{
    std::shared_ptr<S> port = MakePort(kMac);
    EXPECT_EQ(port->GetAdapterAddress(), "127.0.0.1");
    AddAdapter("02-00-00-00-00-0C", quillon::ipaddress(198, 51, 100, 1));
    AddAdapter("02-00-00-00-00-0B", quillon::ipaddress(203, 0, 113, 1));
    EXPECT_EQ(port->GetAdapterAddress(), "203.0.113.1");
    AddAdapter(kMac, quillon::ipaddress(192, 0, 2, 1));
    EXPECT_EQ(port->GetAdapterAddress(), "192.0.2.1");
}

TEST_F(PortTest, SubnetTestLogsBothSteps)
{
    std::shared_ptr<S> port = MakePort(kMac);
    EXPECT_FALSE(port->IsRecordInNicSubnet("192.0.2.9"));
    EXPECT_TRUE(log.Entries().empty());
    AddAdapter(kMac, quillon::ipaddress(192, 0, 2, 1));
    EXPECT_TRUE(port->IsRecordInNicSubnet("192.0.2.9"));
    EXPECT_FALSE(port->IsIpInNicSubnet(quillon::ipaddress(203, 0, 113, 5)));
    EXPECT_EQ(log.Count(25, "Port events on 02-00-00-00-00-0A. Determining if IP in NIC subnet for "
                            "camera 192.0.2.9 on NIC 192.0.2.1 that has a subnet mask of 255.255.255.0"),
              1u)
        << log.Dump();
    EXPECT_EQ(log.Count(25, "Port events on 02-00-00-00-00-0A. IP subnet same for camera 192.0.2.9"), 1u);
    EXPECT_EQ(log.Count(25, "Port events on 02-00-00-00-00-0A. IP subnet different for camera 203.0.113.5"), 1u);
}

TEST_F(PortTest, PortGroupAndPowerStates)
{
    std::shared_ptr<S> port = MakePort(kMac);
    EXPECT_EQ(port->GetFirstPortGroup(), 1);
    port->adapterPorts = {{3, 7}, {2, 9}};
    EXPECT_EQ(port->GetFirstPortGroup(), 2);

    const PoePort p{2, 9};
    EXPECT_TRUE(port->SetPortPowerState(p, 5));
    EXPECT_FALSE(port->SetPortPowerState(p, 1));
    EXPECT_TRUE(port->SetPortPowerState(p, 0));
    EXPECT_FALSE(port->SetPortPowerState(p, 0));
    EXPECT_EQ(ktCamDetect::PortToString(p), "2:9");
    EXPECT_EQ(ktCamDetect::PortToString(ktCamDetect::kNoPort), "-1:-1");
}

TEST_F(PortTest, StartLogsAndScansWithTheStartUpTrigger)
{
    std::shared_ptr<S> port = MakePort(kMac);
    port->Start();
    EXPECT_EQ(log.Count(25, "Port events 02-00-00-00-00-0A. Starting up..."), 1u);
    EXPECT_EQ(log.Count(25, "Command module. Discovering cameras on MAC 02-00-00-00-00-0A"), 1u);
    EXPECT_EQ(QueueText(*port), std::vector<std::string>{"DiscoverCameras(1)"});
    EXPECT_TRUE(port->InState(S::StateDiscoveryInprogress));
    EXPECT_TRUE(port->IsPoeManaged() == false && port->IsSwitchMode() == false);
}

// The controller made without a list of detectors runs the product's own, with itself as
// their owner, and its ARP manager comes from the object factory.
TEST_F(PortTest, DefaultControllerRunsTheProductDetectors)
{
    S port(&manager, kMac);
    std::vector<std::string> names;
    for (const auto& detector : port.detectors) {
        names.push_back(detector->Name());
        EXPECT_EQ(&detector->owner, &port);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ONVIF", "ACTi", "Arecont", "Sony", "Vivotek",
                                               "Samsung", "Panasonic", "Canon", "Ganz", "Sanyo",
                                               "StarDot", "IQeye", "Axis", "Basler", "IQeye",
                                               "UPnP", "IPX", "ioimage", "HikVision"}));
    ASSERT_NE(dynamic_cast<porttest::RecordingArpManager*>(port.arpManager.get()), nullptr);
}

}  // namespace
