// The DNS-SD detectors against a layer that the test answers: what each reply does, the
// references they keep open and give back, and what they log when there is no daemon.
#include "detection/bonjour_camera_detection.h"

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "detection/detection_test_support.h"
#include "detection/vendors/axis_detection.h"
#include "detection/vendors/basler_detection.h"
#include "detection/vendors/iqeye_zeroconf.h"
#include "plugin/clock.h"
#include "plugin/host_messages.h"
#include "support/fake_dnssd.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace {

using Kind = qtest::FakeDnsSd::Kind;

// The interface index that fake replies carry. Bind gives the adapter the same one, so a reply
// with another index counts as coming from a different interface.
constexpr uint32_t kHostIndex = 7;

// Milliseconds, moved by hand. The tests only add to it and none sets it back, so a test must
// count from the value it finds and not from 100000.
uint32_t g_now = 100000;
uint32_t FakeNow()
{
    return g_now;
}

// A TXT record from "key=value" strings.
std::string Txt(const std::vector<std::string>& strings)
{
    std::string txt;
    for (const std::string& s : strings) {
        // A TXT record is a run of strings, each behind one length byte, so "flag" becomes 04 66
        // 6C 61 67. A string must not exceed 255 bytes, or its length would not fit.
        txt += static_cast<char>(s.size());
        txt += s;
    }
    return txt;
}

quillon::ipaddress Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return quillon::ipaddress(a, b, c, d);
}

// Surrounds a detector with things the test controls: a fake DNS-SD library, a clock, and a
// process directory made of plain files. Detectors are locals of the test body, so they are
// destroyed before the members they refer to. A test usually binds a detector, pumps once to open
// the browse, then queues replies and pumps again.
class DnsSdFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tick source is set through a free function and outlasts the fixture, so TearDown has
        // to take FakeNow out again.
        SetTickSource(&FakeNow);
        WithDaemon("mdnsd\n");
    }
    void TearDown() override { SetTickSource(nullptr); }

    void WithDaemon(const char* comm)
    {
        // Process 321 in the layout of /proc, where comm holds the process name and a line feed.
        // No stat file is written here; a test that depends on the daemon's state adds one with
        // DaemonState.
        const std::string directory = proc_.Path() + "/321";
        mkdir(directory.c_str(), 0755);
        std::ofstream(directory + "/comm") << comm;
    }
    // The daemon's state letter, as its stat line gives it after its name.
    void DaemonState(char state)
    {
        // Opening the stream truncates the file, so a later call replaces the state. The directory
        // must already exist, which SetUp sees to through WithDaemon.
        std::ofstream(proc_.Path() + "/321/stat")
            << "321 (mdnsd) " << state << " 1 321 321 0 -1 4194560 0\n";
    }

    // An adapter whose device does not exist, so the host's index is the one used.
    template <typename Detector>
    void Bind(Detector& detector)
    {
        // Binding also starts a scan: tests bind again after Stop to get a second one. The adapter
        // address ends up in each camera record, and the device name appears in the expected log
        // lines.
        AdapterInfo adapter;
        adapter.index = kHostIndex;
        adapter.ipAddress = Ip(192, 0, 2, 1);
        adapter.netmask = Ip(255, 255, 255, 0);
        adapter.nicName = "qtnodev0";
        detector.BindAdapter("02-00-00-00-00-01", adapter);
    }

    // PrepareSelect and ProcessReadable until no reply waits.
    int Pump(IPCameraDetection& detector, int maxPasses = 1000)
    {
        // Runs at least one pass even when nothing is queued, which is what opens the browse after
        // Bind. The pass limit ends the loop when the detector leaves replies unread. The result
        // is that of the last ProcessReadable only.
        int passes = 0;
        int last = 0;
        do {
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            const int highest = detector.PrepareSelect(&read, &write, &except);
            // An fd_set has room for descriptors 0 to FD_SETSIZE - 1; the detector must not ask
            // for a higher one.
            EXPECT_LT(highest, FD_SETSIZE);
            fake.ReadySet(&read);
            last = detector.ProcessReadable(&read, &write, &except);
            ++passes;
        } while (fake.AnyQueued() && passes < maxPasses);
        return last;
    }

    quillon::DnsSdRef Browse() const
    {
        // Null when no browse is open. With two detectors on the same fake this may be the other
        // one's browse, so such a test asks fake.Open itself.
        const auto browses = fake.Open(Kind::Browse);
        return browses.empty() ? nullptr : browses.front();
    }

    // Announces the instance and answers its resolve; returns the query reference.
    quillon::DnsSdRef Announce(IPCameraDetection& detector, const std::string& instance,
                               const std::string& txt)
    {
        // The browse must already be open, so the caller has to pump after Bind.
        fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, instance, kHostIndex);
        Pump(detector);
        const auto resolves = fake.Open(Kind::Resolve);
        // Exactly one resolve may be open at this point. A test that wants many instances at once
        // queues them itself or uses AnnounceMany.
        EXPECT_EQ(resolves.size(), 1u);
        if (resolves.empty()) {
            return nullptr;
        }
        // The host name in the reply is what the detector must query next, so the query can be
        // recognised by the name instance + ".local.".
        fake.QueueResolve(resolves.back(), instance + ".local.", txt, kHostIndex);
        Pump(detector);
        const auto queries = fake.Open(Kind::Query);
        return queries.empty() ? nullptr : queries.back();
    }

    // Browses, then files the camera with its first address; the query reference, still
    // open when the address keeps it querying.
    quillon::DnsSdRef FileCamera(BonjourCameraDetection& detector, const std::string& instance,
                                 const std::string& mac, const quillon::ipaddress& address)
    {
        // Binds and opens the browse itself, so it takes a detector that has not been bound. For a
        // routable address the returned reference has already been given back; the caller may then
        // compare it with null but not use it.
        Bind(detector);
        Pump(detector);
        const auto query = Announce(detector, instance, Txt({"macaddress=" + mac}));
        EXPECT_NE(query, nullptr);
        if (query != nullptr) {
            fake.QueueAddress(query, address[0], address[1], address[2], address[3]);
            Pump(detector);
        }
        return query;
    }

    // Reads counters kept by the fake, and assigning a new FakeDnsSd starts them afresh. A test
    // that replaces the fake for each case therefore has to call this within the case, after Stop.
    void ExpectReferencesSound() const
    {
        EXPECT_EQ(fake.badDeallocations, 0u);
        EXPECT_EQ(fake.badProcessCalls, 0u);
        EXPECT_EQ(fake.deallocationsInsideCallback, 0u);
    }

    qtest::LogRecorder log;
    qtest::FakeDnsSd fake;
    qtest::TemporaryDirectory proc_{"proc"};
    // Built from the path of proc_, so it has to stay declared after it.
    quillon::DaemonCheck daemon{proc_.Path()};
};

TEST(AdapterInterfaceIndex, DeviceNameBeforeHostIndex)
{
    // The host's index 99 is unlike that of "lo", so the result shows which source was used. A
    // name without a device and an empty name both fall back to 99.
    AdapterInfo adapter;
    adapter.index = 99;
    adapter.nicName = "lo";
    EXPECT_EQ(AdapterInterfaceIndex(adapter), if_nametoindex("lo"));
    adapter.nicName = "qtnodev0";
    EXPECT_EQ(AdapterInterfaceIndex(adapter), 99u);
    adapter.nicName.clear();
    EXPECT_EQ(AdapterInterfaceIndex(adapter), 99u);
}

TEST(TxtValue, BoundedKeysWithoutCase)
{
    const std::string txt = Txt({"macaddress=00408C0A0B0C", "flag", "empty=", "nul=ab"}) +
                            std::string("\x06nul2=a\0b", 10) + "\x09" "cut=short";
    const auto* bytes = reinterpret_cast<const unsigned char*>(txt.data());
    const auto length = static_cast<uint16_t>(txt.size());
    // "flag" has no '=' and "empty" has nothing after it; both count as present with an empty
    // value. "mac" is only the beginning of "macaddress" and must not match it.
    struct Case {
        const char* key;
        bool present;
        const char* value;
    } cases[] = {
        {"macaddress", true, "00408C0A0B0C"}, {"MacAddress", true, "00408C0A0B0C"},
        {"flag", true, ""},                   {"empty", true, ""},
        {"nul2", true, "a"},                  {"absent", false, ""},
        {"mac", false, ""},                   {"cut", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts out non-empty, so a case that expects an empty value also proves that the value
        // was written.
        std::string value = "unchanged";
        EXPECT_EQ(TxtValue(bytes, length, c.key, &value), c.present);
        if (c.present) {
            EXPECT_EQ(value, c.value);
        }
    }
    std::string value;
    EXPECT_FALSE(TxtValue(nullptr, 0, "flag", &value));
}

TEST(AddressDecision, AxisTable)
{
    const quillon::ipaddress none, factory = Ip(192, 168, 0, 90), linkLocal = Ip(169, 254, 9, 9),
                                   routable = Ip(10, 1, 2, 3);
    struct Case {
        quillon::ipaddress held, offered;
        AddressAction action;
    } cases[] = {
        {routable, factory, AddressAction::Ignore},
        {linkLocal, factory, AddressAction::Ignore},
        {none, factory, AddressAction::ReportAndKeepQuerying},
        {routable, linkLocal, AddressAction::Ignore},
        {linkLocal, Ip(169, 254, 1, 1), AddressAction::Ignore},
        {none, linkLocal, AddressAction::ReportAndKeepQuerying},
        {factory, linkLocal, AddressAction::ReportAndKeepQuerying},
        {none, routable, AddressAction::ReportAndEndQuery},
        {linkLocal, routable, AddressAction::ReportAndEndQuery},
        {factory, routable, AddressAction::ReportAndEndQuery},
        {none, Ip(169, 1, 2, 3), AddressAction::ReportAndKeepQuerying},
        {Ip(169, 1, 2, 3), factory, AddressAction::Ignore},
        {routable, Ip(169, 1, 2, 3), AddressAction::Ignore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(IpToString(c.held) + " <- " + IpToString(c.offered));
        EXPECT_EQ(AxisAddressAction(c.held, c.offered), c.action);
    }
}

TEST(AddressDecision, LinkLocalTable)
{
    const quillon::ipaddress none, linkLocal = Ip(169, 254, 1, 2), routable = Ip(192, 168, 1, 50);
    struct Case {
        quillon::ipaddress held, offered;
        AddressAction action;
    } cases[] = {
        {linkLocal, Ip(169, 254, 3, 4), AddressAction::Ignore},
        {routable, linkLocal, AddressAction::Ignore},
        {none, linkLocal, AddressAction::ReportAndKeepQuerying},
        {none, routable, AddressAction::ReportAndEndQuery},
        {linkLocal, routable, AddressAction::ReportAndEndQuery},
        {none, Ip(192, 168, 0, 90), AddressAction::ReportAndEndQuery},
        {none, Ip(169, 100, 1, 1), AddressAction::ReportAndKeepQuerying},
        {Ip(169, 100, 1, 1), Ip(169, 254, 3, 4), AddressAction::Ignore},
        {none, Ip(170, 254, 1, 1), AddressAction::ReportAndEndQuery},
        {none, Ip(168, 254, 1, 1), AddressAction::ReportAndEndQuery},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(IpToString(c.held) + " <- " + IpToString(c.offered));
        EXPECT_EQ(LinkLocalAddressAction(c.held, c.offered), c.action);
    }
}

TEST(BaslerMacFromSerial, BoundedAndChecked)
{
    // The first two characters are skipped and the digits up to the first other character form a
    // 24-bit number. "XX12x9" gives 12, hence 00-00-0c. 16777215 is 0xffffff and fits; 16777216
    // does not and is refused. Nothing usable after the prefix, as in "2" or "21abc", counts as
    // zero.
    struct Case {
        const char* serial;
        bool accepted;
        const char* mac;
    } cases[] = {
        {"21234567", true, "00-30-53-03-94-47"},
        {"2", true, "00-30-53-00-00-00"},
        {"", true, "00-30-53-00-00-00"},
        {"21", true, "00-30-53-00-00-00"},
        {"21abc", true, "00-30-53-00-00-00"},
        {"XX12x9", true, "00-30-53-00-00-0c"},
        {"2116777215", true, "00-30-53-ff-ff-ff"},
        {"2116777216", false, "kept"},
        {"21999999999999999999999999999999", false, "kept"},
        // Leading zeros do not count against the eight digits.
        {"2100000000001234", true, "00-30-53-00-04-d2"},
        {"210000000016777215", true, "00-30-53-ff-ff-ff"},
        {"21000000123456789", false, "kept"},
        {"2100000000", true, "00-30-53-00-00-00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // A refused serial must leave the output alone, which the rows with "kept" check.
        std::string mac = "kept";
        EXPECT_EQ(BaslerMacFromSerial(c.serial, &mac), c.accepted);
        EXPECT_EQ(mac, c.mac);
    }
}

TEST_F(DnsSdFixture, AxisCameraFoundWithModelMacAndAddress)
{
    AxisDetection axis(qtest::TestOwner(), fake, daemon);
    Bind(axis);
    // The first pump has no reply to deliver; it is what opens the browse examined next.
    EXPECT_EQ(Pump(axis), 1);
    ASSERT_NE(Browse(), nullptr);
    EXPECT_EQ(fake.Find(Browse())->interfaceIndex, kHostIndex);
    EXPECT_EQ(fake.Find(Browse())->serviceType, "_axis-video._tcp");
    const auto query =
        Announce(axis, "AXIS M1065-L - 00408C123456", Txt({"macaddress=00408C123456"}));
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(fake.Find(query)->name, "AXIS M1065-L - 00408C123456.local.");
    fake.QueueAddress(query, 192, 0, 2, 30);
    Pump(axis);
    // The camera is filed under the MAC exactly as the TXT record spells it, with no dashes added.
    ASSERT_EQ(axis.results.count("00408C123456"), 1u);
    const CameraRecord& camera = axis.results.at("00408C123456");
    EXPECT_EQ(camera.model, "M1065-L");
    EXPECT_EQ(camera.ip, Ip(192, 0, 2, 30));
    EXPECT_EQ(camera.adapterIp, Ip(192, 0, 2, 1));
    EXPECT_EQ(camera.pluginId, 0x070000u);
    // The resolve was given back once its query was open, and the routable address ended the
    // query.
    EXPECT_EQ(fake.OpenCount(), 1u) << "only the browse stays open";
    EXPECT_EQ(log.CountContaining("IP = AXIS M1065-L - 00408C123456  : 192.0.2.30"), 1u);
    axis.Stop();
    EXPECT_EQ(fake.OpenCount(), 0u);
    ExpectReferencesSound();
}

struct AddressSequence {
    const char* what;
    int detector;  // 0 Axis, 1 Basler, 2 IQeye
    std::vector<quillon::ipaddress> replies;
    // The addresses seen in the camera's record, in order and without repeats; a reply that is
    // ignored adds nothing.
    std::vector<quillon::ipaddress> reported;
    // Whether the query reference has been given back after the last reply.
    bool ended;
};

TEST_F(DnsSdFixture, AddressRepliesInOrder)
{
    const std::vector<AddressSequence> cases = {
        {"Axis factory, link-local, routable", 0,
         {Ip(192, 168, 0, 90), Ip(169, 254, 10, 20), Ip(10, 1, 2, 3)},
         {Ip(192, 168, 0, 90), Ip(169, 254, 10, 20), Ip(10, 1, 2, 3)},
         true},
        {"Axis link-local then factory", 0, {Ip(169, 254, 10, 20), Ip(192, 168, 0, 90)},
         {Ip(169, 254, 10, 20)}, false},
        {"Axis routable first ends it", 0, {Ip(10, 1, 2, 3), Ip(10, 9, 9, 9)}, {Ip(10, 1, 2, 3)},
         true},
        {"Basler two link-local then routable", 1,
         {Ip(169, 254, 1, 2), Ip(169, 254, 3, 4), Ip(192, 168, 1, 50)},
         {Ip(169, 254, 1, 2), Ip(192, 168, 1, 50)},
         true},
        {"IQeye link-local moves to routable", 2, {Ip(169, 254, 1, 2), Ip(198, 51, 100, 7)},
         {Ip(169, 254, 1, 2), Ip(198, 51, 100, 7)}, true},
        // The first octet alone makes an address link-local, outside 169.254 too.
        {"Axis 169.x outside 169.254 keeps querying", 0,
         {Ip(169, 1, 2, 3), Ip(192, 168, 0, 90), Ip(10, 1, 2, 3)},
         {Ip(169, 1, 2, 3), Ip(10, 1, 2, 3)}, true},
        {"Basler 169.x outside 169.254 keeps querying", 1,
         {Ip(169, 100, 1, 1), Ip(169, 254, 3, 4), Ip(192, 168, 1, 50)},
         {Ip(169, 100, 1, 1), Ip(192, 168, 1, 50)}, true},
        {"IQeye 169.x outside 169.254 keeps querying", 2,
         {Ip(169, 200, 0, 1), Ip(169, 254, 3, 4)}, {Ip(169, 200, 0, 1)}, false},
    };
    for (const AddressSequence& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with no references and zeroed counters. The detector of the previous
        // case has been stopped and destroyed by then.
        fake = qtest::FakeDnsSd();
        std::unique_ptr<BonjourCameraDetection> detector;
        std::string instance;
        if (c.detector == 0) {
            detector = std::make_unique<AxisDetection>(qtest::TestOwner(), fake, daemon);
            instance = "AXIS P1 - 00408C000001";
        } else if (c.detector == 1) {
            detector = std::make_unique<BaslerDetection>(qtest::TestOwner(), fake, daemon);
            instance = "Basler BIP2";
        } else {
            detector = std::make_unique<IQEyeZeroconf>(qtest::TestOwner(), fake, daemon);
            instance = "IQeye 511";
        }
        Bind(*detector);
        Pump(*detector);
        // All three detectors get the same TXT record, though only some of them read this key. The
        // key under which a camera is filed may thus differ, and the loop below does not depend on
        // it.
        const auto query = Announce(*detector, instance, Txt({"macaddress=00408C000001"}));
        ASSERT_NE(query, nullptr);
        std::vector<quillon::ipaddress> reported;
        // Each reply in a pass of its own, so that a report is seen before the next reply.
        for (const quillon::ipaddress& address : c.replies) {
            // A routable address ends the query, and nothing can be queued on a reference that is
            // gone. In "Axis routable first ends it" the second reply is therefore never sent.
            if (fake.Find(query) == nullptr) {
                break;
            }
            fake.QueueAddress(query, address[0], address[1], address[2], address[3]);
            Pump(*detector);
            // Takes the first record whatever its key, or end() when there is none; a case
            // involves one camera only.
            const auto found = detector->results.find(detector->results.empty()
                                                          ? std::string()
                                                          : detector->results.begin()->first);
            // Only a change of address is recorded. The zero check matters for IQeye, whose camera
            // is filed before it has an address.
            if (found != detector->results.end() &&
                (reported.empty() || reported.back() != found->second.ip) &&
                !found->second.ip.IsZero()) {
                reported.push_back(found->second.ip);
            }
        }
        // A difference in length is reported here, and the loop stops at the shorter list so that
        // it reads past neither.
        EXPECT_EQ(reported.size(), c.reported.size());
        for (std::size_t i = 0; i < reported.size() && i < c.reported.size(); ++i) {
            EXPECT_EQ(IpToString(reported[i]), IpToString(c.reported[i]));
        }
        EXPECT_EQ(fake.Find(query) == nullptr, c.ended);
        detector->Stop();
        ExpectReferencesSound();
    }
}

TEST_F(DnsSdFixture, ReplyForEndedReferenceIsIgnored)
{
    BaslerDetection basler(qtest::TestOwner(), fake, daemon);
    Bind(basler);
    Pump(basler);
    const auto query = Announce(basler, "Basler cam", Txt({"serial.baslerweb.com=21234567"}));
    ASSERT_NE(query, nullptr);
    // Both arrive in one ProcessResult: the first ends the query, the second names it.
    fake.QueueAddress(query, 203, 0, 113, 5);
    fake.QueueAddress(query, 203, 0, 113, 99);
    fake.QueueRecord(query, 0, 1, "\xcb\x00\x71\x07");
    Pump(basler);
    ASSERT_EQ(basler.results.count("00-30-53-03-94-47"), 1u);
    EXPECT_EQ(basler.results.at("00-30-53-03-94-47").ip, Ip(203, 0, 113, 5));
    EXPECT_EQ(fake.Find(query), nullptr);
    EXPECT_TRUE(basler.entries.empty());
    // A reference the detector never opened, answered through its callbacks.
    quillon::DnsSdRef stranger = nullptr;
    // Opened on the fake directly but with the callbacks of the detector's browse. Its replies
    // thus reach the detector under a reference that is in none of its entries.
    ASSERT_EQ(fake.QueryRecord(&stranger, 0, "x.local.", 1, 1, fake.Find(Browse())->replies), 0);
    fake.QueueAddress(stranger, 203, 0, 113, 66);
    fake.QueueResolve(stranger, "x.local.", Txt({"macaddress=1"}), kHostIndex);
    fd_set read, write, except;
    fake.ReadySet(&read);
    FD_ZERO(&write);
    FD_ZERO(&except);
    // Its descriptor is not the detector's, so the browse is processed with it set.
    fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, "Basler other", kHostIndex);
    fake.ReadySet(&read);
    basler.ProcessReadable(&read, &write, &except);
    // The detector does not watch this reference, so the test has to deliver its replies itself.
    fake.ProcessResult(stranger);
    EXPECT_EQ(basler.results.size(), 1u);
    EXPECT_EQ(basler.entries.size(), 1u) << "only the new resolve";
    basler.Stop();
    // The test opened this reference, so the test gives it back; Stop releases only what the
    // detector holds.
    fake.Deallocate(stranger);
    ExpectReferencesSound();
}

TEST_F(DnsSdFixture, HundredServicesAtOnceWithinTheCap)
{
    AxisDetection axis(qtest::TestOwner(), fake, daemon);
    Bind(axis);
    Pump(axis);
    for (int i = 0; i < 100; ++i) {
        char name[64];
        // The last 12 characters serve as the MAC in the replies below. For i = 26 the name is
        // "AXIS Q026 - 00408C00001A", so the hundred cameras get distinct keys.
        std::snprintf(name, sizeof name, "AXIS Q%03d - 00408C0000%02X", i, i);
        fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, name, kHostIndex);
    }
    Pump(axis);
    EXPECT_LE(axis.OpenReferences(), BonjourCameraDetection::kMaxOpenReferences);
    // The browse occupies one reference, which leaves kMaxOpenReferences - 1 for resolves; the
    // rest of the hundred must wait.
    EXPECT_EQ(axis.WaitingResolves(), 100u - (BonjourCameraDetection::kMaxOpenReferences - 1));
    // The limit of 200 rounds ends the test if the queue stops moving, and it keeps round + 1
    // within one octet.
    for (int round = 0; round < 200 && axis.results.size() < 100; ++round) {
        for (const auto ref : fake.Open(Kind::Resolve)) {
            // A reference with a reply still waiting is passed over, so none is answered twice.
            if (fake.Find(ref)->queued.empty()) {
                const std::string instance = fake.Find(ref)->name;
                fake.QueueResolve(ref, instance + ".local.",
                                  Txt({"macaddress=" + instance.substr(instance.size() - 12)}),
                                  kHostIndex);
            }
        }
        for (const auto ref : fake.Open(Kind::Query)) {
            if (fake.Find(ref)->queued.empty()) {
                // Addresses in 198.18.0.x are routable, so each reply ends its query and frees a
                // slot for a waiting instance.
                fake.QueueAddress(ref, 198, 18, 0, static_cast<uint8_t>(round + 1));
            }
        }
        Pump(axis);
        EXPECT_LE(axis.OpenReferences(), BonjourCameraDetection::kMaxOpenReferences);
    }
    EXPECT_EQ(axis.results.size(), 100u);
    // Shows that freed references came back at the same address during the run. Without that, the
    // test would not prove that a new reference is kept apart from an old one with the same
    // pointer value.
    EXPECT_GT(fake.reusedAddresses, 0u) << "the generation guard had nothing to tell apart";
    // The query of a resolve opens just before the resolve is given back.
    EXPECT_LE(fake.peakOpen, BonjourCameraDetection::kMaxOpenReferences + 1);
    EXPECT_EQ(fake.OpenCount(), 1u);
    axis.Stop();
    ExpectReferencesSound();
}

TEST_F(DnsSdFixture, NoDaemonLogsOncePerScanAndOpensNothing)
{
    // A process directory without any process, used in place of the fixture's, which holds mdnsd.
    qtest::TemporaryDirectory emptyProc("proc");
    quillon::DaemonCheck none(emptyProc.Path());
    AxisDetection axis(qtest::TestOwner(), fake, none);
    const std::string text =
        "Bonjour detection on qtnodev0. No mdnsd or avahi-daemon process is running; not "
        "browsing for \"_axis-video._tcp.local\" cameras.";
    // The second scan shows that the line is due once for each scan and not once for each
    // detector: the count has to equal the scan number.
    for (int scan = 1; scan <= 2; ++scan) {
        Bind(axis);
        for (int pass = 0; pass < 50; ++pass) {
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            EXPECT_EQ(axis.PrepareSelect(&read, &write, &except), -1);
            EXPECT_EQ(axis.ProcessReadable(&read, &write, &except), 0);
            // Fifty passes cover 50 seconds, well beyond the browse retry time, so a retry would
            // have shown up as a browse call or a second line.
            g_now += 1000;
        }
        EXPECT_EQ(log.Count(LogUnexpected, text), static_cast<std::size_t>(scan)) << log.Dump();
        axis.Stop();
    }
    EXPECT_EQ(fake.browseCalls, 0u);
}

TEST_F(DnsSdFixture, RefusedBrowseRetriedEveryTenSecondsLoggedOncePerScan)
{
    fake.browseError = -65537;
    BaslerDetection basler(qtest::TestOwner(), fake, daemon);
    Bind(basler);
    for (int pass = 0; pass < 30; ++pass) {
        Pump(basler);
        g_now += 1000;
    }
    // The passes run at seconds 0 to 29, so the browse is tried at 0, 10 and 20. The next try
    // would be due at 30.
    EXPECT_EQ(fake.browseCalls, 3u);
    EXPECT_EQ(log.Count(LogUnexpected,
                        "Bonjour detection on qtnodev0. Could not browse for \"_http._tcp.local\" "
                        "cameras.  DNSServiceBrowse() returned -65537."),
              1u);
    fake.browseError = 0;
    // The last try was ten seconds ago already; adding the full retry time makes the next one due
    // in any case.
    g_now += BonjourCameraDetection::kBrowseRetryMs;
    Pump(basler);
    EXPECT_NE(Browse(), nullptr);
    basler.Stop();
    ExpectReferencesSound();
}

TEST_F(DnsSdFixture, AvahiDaemonCounts)
{
    qtest::TemporaryDirectory avahiProc("proc");
    mkdir((avahiProc.Path() + "/55").c_str(), 0755);
    // The only process in this directory is avahi-daemon, so the browse can open only if that name
    // is accepted beside mdnsd.
    std::ofstream(avahiProc.Path() + "/55/comm") << "avahi-daemon\n";
    quillon::DaemonCheck avahi(avahiProc.Path());
    IQEyeZeroconf iqeye(qtest::TestOwner(), fake, avahi);
    Bind(iqeye);
    Pump(iqeye);
    EXPECT_NE(Browse(), nullptr);
}

TEST_F(DnsSdFixture, BrowseFiltersAreCaseSensitive)
{
    // Basler may stand anywhere in the instance name, while IQeye has to be at its start: "my
    // Basler camera" is resolved and "An IQeye" is not.
    struct Case {
        int detector;  // 1 Basler, 2 IQeye
        const char* instance;
        bool resolved;
    } cases[] = {
        {1, "Basler BIP2-1300c", true}, {1, "my Basler camera", true}, {1, "basler x", false},
        {1, "Axis", false},             {2, "IQeye 511", true},        {2, "iqeye 511", false},
        {2, "An IQeye", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        fake = qtest::FakeDnsSd();
        std::unique_ptr<BonjourCameraDetection> detector;
        if (c.detector == 1) {
            detector = std::make_unique<BaslerDetection>(qtest::TestOwner(), fake, daemon);
        } else {
            detector = std::make_unique<IQEyeZeroconf>(qtest::TestOwner(), fake, daemon);
        }
        Bind(*detector);
        Pump(*detector);
        // Drops the lines of earlier cases, so the count below belongs to this one.
        log.Clear();
        fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, c.instance, kHostIndex);
        // Flags without kDnsSdFlagAdd announce a removal. It has to pass the same name filter, so
        // a foreign instance does not even produce the log line.
        fake.QueueBrowse(Browse(), 0, std::string(c.instance) + " gone", kHostIndex);
        Pump(*detector);
        EXPECT_EQ(fake.Open(Kind::Resolve).size(), c.resolved ? 1u : 0u);
        EXPECT_EQ(log.CountContaining("Removing camera"), c.resolved ? 1u : 0u);
        detector->Stop();
    }
}

TEST_F(DnsSdFixture, RemovalDropsKnownCameraOnly)
{
    AxisDetection axis(qtest::TestOwner(), fake, daemon);
    // The routable address ends the query, so from here on the camera exists only as a result and
    // has no open entry.
    ASSERT_NE(FileCamera(axis, "AXIS A - 1", "00408C000009", Ip(192, 0, 2, 40)), nullptr);
    ASSERT_EQ(axis.results.size(), 1u);
    // The camera is filed under its MAC but announced and removed by instance name, so the
    // detector has to connect the two for both replies that follow.
    fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, "AXIS A - 1", kHostIndex);
    fake.QueueBrowse(Browse(), 0, "AXIS unknown", kHostIndex);
    Pump(axis);
    EXPECT_TRUE(fake.Open(Kind::Resolve).empty()) << "a known camera is not resolved again";
    EXPECT_EQ(axis.results.size(), 1u);
    EXPECT_EQ(log.Count(LogProgress,
                        "Removing camera \"AXIS unknown\" from service browse "
                        "\"_axis-video._tcp.local\"."),
              1u);
    fake.QueueBrowse(Browse(), 0, "AXIS A - 1", kHostIndex);
    Pump(axis);
    EXPECT_TRUE(axis.results.empty());
    axis.Stop();
    ExpectReferencesSound();
}

TEST_F(DnsSdFixture, BaslerAndIQeyeTxtKeys)
{
    BaslerDetection basler(qtest::TestOwner(), fake, daemon);
    Bind(basler);
    Pump(basler);
    auto query = Announce(basler, "Basler BIP2",
                          Txt({"model.baslerweb.com=BIP2-1300c", "firmware.baslerweb.com=2.1",
                               "serial.baslerweb.com=21234567"}));
    ASSERT_NE(query, nullptr);
    fake.QueueAddress(query, 192, 0, 2, 5);
    Pump(basler);
    ASSERT_EQ(basler.results.count("00-30-53-03-94-47"), 1u);
    const CameraRecord& camera = basler.results.at("00-30-53-03-94-47");
    EXPECT_EQ(camera.model, "BIP2-1300c");
    EXPECT_EQ(camera.firmware, "2.1");
    EXPECT_EQ(camera.pluginId, 0x280000u);
    // This detector's line pads each octet to three places, unlike the Axis line with its plain
    // 192.0.2.30.
    EXPECT_EQ(log.CountContaining("IP = Basler BIP2  : 192.  0.  2.  5"), 1u) << log.Dump();
    // Has to come before the fake is replaced: the open browse belongs to the old one.
    basler.Stop();

    fake = qtest::FakeDnsSd();
    IQEyeZeroconf iqeye(qtest::TestOwner(), fake, daemon);
    Bind(iqeye);
    Pump(iqeye);
    query = Announce(iqeye, "IQeye 511",
                     Txt({"hw addr=00:50:1a:01:02:03", "product name=IQ511", "code version="}));
    ASSERT_NE(query, nullptr);
    // IQeye files the camera from the TXT record alone, under the MAC as written and with a zero
    // address. The address reply then completes the same record.
    ASSERT_EQ(iqeye.results.count("00:50:1a:01:02:03"), 1u) << "reported before its address";
    EXPECT_TRUE(iqeye.results.at("00:50:1a:01:02:03").ip.IsZero());
    EXPECT_EQ(iqeye.results.at("00:50:1a:01:02:03").model, "IQ511");
    EXPECT_EQ(iqeye.results.at("00:50:1a:01:02:03").pluginId, 0x110000u);
    fake.QueueAddress(query, 198, 51, 100, 9);
    Pump(iqeye);
    EXPECT_EQ(iqeye.results.at("00:50:1a:01:02:03").ip, Ip(198, 51, 100, 9));
    iqeye.Stop();
    ExpectReferencesSound();
}

TEST_F(DnsSdFixture, ResolveOnAnotherInterfaceWaits)
{
    AxisDetection axis(qtest::TestOwner(), fake, daemon);
    Bind(axis);
    Pump(axis);
    fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, "AXIS B - 2", kHostIndex);
    Pump(axis);
    const auto resolves = fake.Open(Kind::Resolve);
    ASSERT_EQ(resolves.size(), 1u);
    // The reply arrives with index 8 while the adapter has 7. It must not open a query, and the
    // entry must stay open for a reply on its own interface.
    fake.QueueResolve(resolves[0], "b.local.", Txt({}), kHostIndex + 1);
    Pump(axis);
    EXPECT_TRUE(fake.Open(Kind::Query).empty());
    EXPECT_EQ(axis.entries.size(), 1u);
    axis.Stop();
    ExpectReferencesSound();
}

TEST_F(DnsSdFixture, FailuresLoggedOncePerScan)
{
    AxisDetection axis(qtest::TestOwner(), fake, daemon);
    Bind(axis);
    Pump(axis);
    // From now on opening a resolve fails. Each of the five announcements runs into the error, yet
    // only the first may be logged.
    fake.resolveError = -65540;
    for (int i = 0; i < 5; ++i) {
        fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, "AXIS C - " + std::to_string(i),
                         kHostIndex);
    }
    Pump(axis);
    EXPECT_EQ(log.CountContaining("browse for service \"_axis-video._tcp.local\" failed.  "
                                  "Browse callback sent error -65540."),
              1u);
    fake.processError = -65537;
    fd_set read, write, except;
    // Pump repeats until no reply is left, which cannot be relied on while processing fails, so
    // the five passes are written out.
    for (int pass = 0; pass < 5; ++pass) {
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        fake.QueueBrowse(Browse(), 0, "AXIS D", kHostIndex);
        axis.PrepareSelect(&read, &write, &except);
        fake.ReadySet(&read);
        EXPECT_EQ(axis.ProcessReadable(&read, &write, &except), 0);
    }
    EXPECT_EQ(log.Count(LogFailure,
                        "Could not process socket response for service \"_axis-video._tcp.local\", "
                        "browse client.  DNSServiceProcessResult() returned -65537"),
              1u);
    axis.Stop();
    ExpectReferencesSound();
}

// Fills every reference: the browse, then resolves for the first instances; the rest wait.
void AnnounceMany(qtest::FakeDnsSd& fake, quillon::DnsSdRef browse, int count)
{
    // Only queues the announcements; nothing opens until the caller pumps.
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "AXIS dead%02d - 00408C0100%02X", i, i);
        fake.QueueBrowse(browse, quillon::kDnsSdFlagAdd, name, kHostIndex);
    }
}

const char kGivenUpLine[] =
    "Bonjour detection on qtnodev0. %u \"_axis-video._tcp.local\" cameras were given up: their "
    "resolve or address query failed or had no answer within 5 seconds.";

std::string GivenUpLine(unsigned count)
{
    char line[256];
    std::snprintf(line, sizeof line, kGivenUpLine, count);
    return line;
}

// An error reply frees the slot of its entry at once, for a waiting instance to take.
TEST_F(DnsSdFixture, ErrorReplyFreesItsSlotAtOnce)
{
    // Runs once with the error on a resolve and once with it on an address query, since the slot
    // must come free in both stages.
    for (const bool onQuery : {false, true}) {
        SCOPED_TRACE(onQuery ? "query" : "resolve");
        fake = qtest::FakeDnsSd();
        log.Clear();
        AxisDetection axis(qtest::TestOwner(), fake, daemon);
        Bind(axis);
        Pump(axis);
        quillon::DnsSdRef failing = nullptr;
        if (onQuery) {
            // Opened before the crowd arrives, so that this query is certain to hold one of the
            // slots.
            failing = Announce(axis, "AXIS Q - 00408C00000A", Txt({"macaddress=00408C00000A"}));
            ASSERT_NE(failing, nullptr);
        }
        // More instances than there are slots, so some are left waiting for the one that comes
        // free.
        AnnounceMany(fake, Browse(), 70);
        Pump(axis);
        ASSERT_EQ(axis.OpenReferences(), BonjourCameraDetection::kMaxOpenReferences);
        const std::size_t waiting = axis.WaitingResolves();
        if (!onQuery) {
            failing = fake.Open(Kind::Resolve).front();
            fake.QueueResolve(failing, "", "", kHostIndex, -65568);
        } else {
            fake.QueueRecord(failing, 0, 1, "", -65568);
        }
        // Read before the pump, which gives the reference back. Its address may then be reused for
        // the next resolve, so the check below compares names and not references.
        const std::string failingName = fake.Find(failing)->name;
        const std::size_t deallocations = fake.deallocations;
        Pump(axis);
        // One reference is given back and no other: the error must not disturb the remaining
        // entries.
        EXPECT_EQ(fake.deallocations, deallocations + 1);
        for (const auto ref : fake.Open(onQuery ? Kind::Query : Kind::Resolve)) {
            EXPECT_NE(fake.Find(ref)->name, failingName) << "given back";
        }
        EXPECT_EQ(axis.WaitingResolves(), waiting - 1) << "its slot went to a waiting one";
        EXPECT_EQ(axis.OpenReferences(), BonjourCameraDetection::kMaxOpenReferences);
        EXPECT_EQ(axis.GivenUpEntries(), 1u);
        axis.Stop();
        // Looked for after Stop, because the number in the line is the total for the scan.
        EXPECT_EQ(log.Count(LogUnexpected, GivenUpLine(1)), 1u) << log.Dump();
        ExpectReferencesSound();
    }
}

// Instances that never answer hold their references five seconds, then the queue moves on,
// and the camera behind them is found.
TEST_F(DnsSdFixture, EntryWithoutReplyEndsAfterFiveSeconds)
{
    AxisDetection axis(qtest::TestOwner(), fake, daemon);
    Bind(axis);
    Pump(axis);
    AnnounceMany(fake, Browse(), 70);
    fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, "AXIS live - 00408C0000FF", kHostIndex);
    Pump(axis);
    const auto firstResolves = fake.Open(Kind::Resolve);
    // The live camera was announced last, behind the 70 dead ones, so it cannot be among the
    // resolves opened first.
    ASSERT_EQ(firstResolves.size(), BonjourCameraDetection::kMaxOpenReferences - 1);
    // One millisecond short of the lifetime nothing may change; the single millisecond added
    // further down makes the whole first batch overdue.
    g_now += BonjourCameraDetection::kEntryLifetimeMs - 1;
    Pump(axis);
    EXPECT_EQ(fake.Open(Kind::Resolve), firstResolves) << "none is overdue yet";
    g_now += 1;
    Pump(axis);
    EXPECT_EQ(axis.GivenUpEntries(), firstResolves.size());
    // The slots of the first batch were enough for all that waited, the live camera among them.
    EXPECT_EQ(axis.WaitingResolves(), 0u);
    quillon::DnsSdRef live = nullptr;
    for (const auto ref : fake.Open(Kind::Resolve)) {
        if (fake.Find(ref)->name == "AXIS live - 00408C0000FF") {
            live = ref;
        }
    }
    ASSERT_NE(live, nullptr);
    fake.QueueResolve(live, "live.local.", Txt({"macaddress=00408C0000FF"}), kHostIndex);
    Pump(axis);
    const auto queries = fake.Open(Kind::Query);
    ASSERT_EQ(queries.size(), 1u);
    fake.QueueAddress(queries[0], 192, 0, 2, 77);
    Pump(axis);
    EXPECT_EQ(axis.results.count("00408C0000FF"), 1u);
    // Ends the second batch of dead instances as well, which brings the total to 70. The live
    // camera is not counted, as its query ended with an address.
    g_now += BonjourCameraDetection::kEntryLifetimeMs;
    Pump(axis);
    axis.Stop();
    EXPECT_EQ(log.Count(LogUnexpected, GivenUpLine(70)), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining("cameras were given up"), 1u);
    ExpectReferencesSound();
}

// A reference whose descriptor select() cannot take is ended with one line a scan, and its
// slot is free again; a browse there is tried again after the browse retry time.
TEST_F(DnsSdFixture, ReferenceAtFdSetSizeEndsWithOneLine)
{
    const std::string line =
        "Bonjour detection on qtnodev0. A \"_axis-video._tcp.local\" reference got descriptor " +
        std::to_string(FD_SETSIZE) + ", which select() cannot watch; it is ended.";
    AxisDetection axis(qtest::TestOwner(), fake, daemon);
    Bind(axis);
    Pump(axis);
    for (int i = 0; i < 2; ++i) {
        // FD_SETSIZE is the first descriptor that does not fit into an fd_set. The fake hands it
        // to the next reference opened, here the resolve.
        fake.nextSocket = FD_SETSIZE;
        fake.QueueBrowse(Browse(), quillon::kDnsSdFlagAdd, "AXIS far - " + std::to_string(i),
                         kHostIndex);
        Pump(axis);
        Pump(axis);
        EXPECT_TRUE(fake.Open(Kind::Resolve).empty());
        EXPECT_TRUE(axis.entries.empty());
        // The browse alone is left, so the slot of the ended resolve is free again.
        EXPECT_EQ(axis.OpenReferences(), 1u);
    }
    EXPECT_EQ(log.Count(LogUnexpected, line), 1u) << log.Dump();
    EXPECT_EQ(log.CountContaining("outside the select() range"), 0u);
    axis.Stop();

    log.Clear();
    // Starts a second scan, in which the line may appear once more.
    Bind(axis);
    fake.nextSocket = FD_SETSIZE;
    Pump(axis);
    EXPECT_EQ(Browse(), nullptr);
    // One call from the first scan and one from this. The failed browse is not repeated within the
    // same pump but has to wait for the retry time.
    EXPECT_EQ(fake.browseCalls, 2u);
    g_now += BonjourCameraDetection::kBrowseRetryMs;
    Pump(axis);
    EXPECT_NE(Browse(), nullptr);
    EXPECT_EQ(fake.browseCalls, 3u);
    EXPECT_EQ(log.Count(LogUnexpected, line), 1u) << log.Dump();
    axis.Stop();
    ExpectReferencesSound();
}

// A daemon that is stopped or a zombie is not called at all: its references are let go
// untouched and given back once it runs again, and the cameras found stay.
TEST_F(DnsSdFixture, StoppedDaemonIsNotCalled)
{
    // State letters of /proc: 'T' is stopped, 't' is stopped by a tracer and 'Z' is a zombie.
    for (const char state : {'T', 't', 'Z'}) {
        SCOPED_TRACE(std::string(1, state));
        fake = qtest::FakeDnsSd();
        // A sleeping daemon is the normal state, so the setup calls are allowed to go through.
        DaemonState('S');
        AxisDetection axis(qtest::TestOwner(), fake, daemon);
        // The link-local address keeps the query open, so two references exist when the daemon
        // stops: the browse and this query.
        ASSERT_NE(FileCamera(axis, "AXIS S - 00408C00000B", "00408C00000B", Ip(169, 254, 1, 1)),
                  nullptr);
        AnnounceMany(fake, Browse(), 3);
        DaemonState(state);
        const std::size_t calls = fake.daemonCalls;
        for (int pass = 0; pass < 5; ++pass) {
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            EXPECT_EQ(axis.PrepareSelect(&read, &write, &except), -1);
            // Marks the descriptors as readable although PrepareSelect asked for none. The
            // detector must still leave the three queued replies alone.
            fake.ReadySet(&read);
            EXPECT_EQ(axis.ProcessReadable(&read, &write, &except), 0);
            g_now += 1000;
        }
        EXPECT_EQ(fake.daemonCalls, calls);
        EXPECT_TRUE(axis.entries.empty());
        EXPECT_EQ(axis.browseRef, nullptr);
        EXPECT_EQ(axis.OpenReferences(), 2u) << "held until the daemon can take them back";
        EXPECT_EQ(axis.results.count("00408C00000B"), 1u);
        axis.Stop();
        // Giving a reference back is a call to the daemon too, so Stop has to keep both of them.
        EXPECT_EQ(fake.daemonCalls, calls);
        EXPECT_EQ(fake.OpenCount(), 2u);
        DaemonState('S');
        Bind(axis);
        Pump(axis);
        EXPECT_EQ(fake.Open(Kind::Browse).size(), 1u) << "the old browse given back, a new one";
        EXPECT_EQ(fake.OpenCount(), 1u);
        axis.Stop();
        ExpectReferencesSound();
    }
}

// A call that takes longer than two seconds holds every DNS-SD detector off the library for
// five minutes, with one line, whatever adapter it is on; then they browse again.
TEST_F(DnsSdFixture, SlowCallHoldsEveryDetectorOffForFiveMinutes)
{
    // Both detectors share one DaemonCheck, and through it a slow call by one holds the other off
    // as well.
    AxisDetection axis(qtest::TestOwner(), fake, daemon);
    BaslerDetection basler(qtest::TestOwner(), fake, daemon);
    Bind(axis);
    Bind(basler);
    Pump(axis);
    Pump(basler);
    ASSERT_EQ(fake.Open(Kind::Browse).size(), 2u);
    const auto query = Announce(axis, "AXIS H - 00408C00000C", Txt({"macaddress=00408C00000C"}));
    ASSERT_NE(query, nullptr);
    // Link-local, so the query stays open. With the two browses that makes the three references
    // counted later.
    fake.QueueAddress(query, 169, 254, 1, 1);
    fake.duringCall = [](const char* call) {
        if (std::string(call) == "DNSServiceProcessResult") {
            // The clock jumps by 2001 ms while the library call runs, one more than the limit of
            // 2000.
            g_now += quillon::DaemonCheck::kSlowCallMs + 1;
        }
    };
    Pump(axis);
    fake.duringCall = nullptr;
    EXPECT_EQ(log.Count(LogFailure,
                        "Bonjour detection on qtnodev0. DNSServiceProcessResult() took 2001 ms; "
                        "the mDNS daemon is not answering, so no DNS-SD calls are made for 5 "
                        "minutes."),
              1u)
        << log.Dump();
    // The reply delivered by the slow call still counts; only later calls are held back.
    EXPECT_EQ(axis.results.count("00408C00000C"), 1u);
    const std::size_t calls = fake.daemonCalls;
    // The passes stay within the five minutes: the last one runs 298 seconds after the slow call.
    for (int second = 0; second < 299; ++second) {
        fake.QueueBrowse(fake.Open(Kind::Browse).back(), quillon::kDnsSdFlagAdd, "Basler x",
                         kHostIndex);
        // One pass at a time, because the queued replies stay unread and Pump would otherwise run
        // up to its limit.
        Pump(axis, 1);
        Pump(basler, 1);
        g_now += 1000;
    }
    EXPECT_EQ(fake.daemonCalls, calls) << "no call on either detector";
    EXPECT_EQ(axis.OpenReferences() + basler.OpenReferences(), 3u);
    axis.Stop();
    basler.Stop();
    EXPECT_EQ(fake.daemonCalls, calls);
    // Adds the whole hold-off to the 299 seconds already gone, so it has certainly run out.
    g_now += quillon::DaemonCheck::kHoldOffMs;
    Bind(axis);
    Bind(basler);
    Pump(axis);
    Pump(basler);
    EXPECT_EQ(fake.Open(Kind::Browse).size(), 2u);
    EXPECT_EQ(fake.OpenCount(), 2u) << "the held references were given back";
    EXPECT_EQ(log.CountContaining("the mDNS daemon is not answering"), 1u);
    axis.Stop();
    basler.Stop();
    ExpectReferencesSound();
}

}  // namespace
