#include <gtest/gtest.h>

#include "detection/ip_camera_detection.h"
#include "detection/vendors/acti_detection.h"
#include "detection_test_support.h"

namespace {

struct MacCase {
    const char* input;
    const char* expected;
};

TEST(NormalizeMacText, AnyFormBecomesHyphenatedUpperCasePairs)
{
    const MacCase cases[] = {
        {"00:1a:2B:3c:4D:5e", "00-1A-2B-3C-4D-5E"},
        {"00-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E"},
        {"001a.2b3c.4d5e", "00-1A-2B-3C-4D-5E"},
        {"001A2B3C4D5E", "00-1A-2B-3C-4D-5E"},
        {"", ""},
        // Insertions past the end are skipped; one at the end appends.
        {"AABBCC", "AA-BB-CC-"},
        {"zz:00:11:22:33:44:55", "00-11-22-33-44-55"},
        {"a", "A"},
        {"ab", "AB-"},
    };
    for (const auto& c : cases) {
        std::string text = c.input;
        NormalizeMacText(text);
        EXPECT_EQ(text, c.expected) << c.input;
        std::string same = c.input;
        NormalizeMac(same);
        EXPECT_EQ(same, c.expected) << c.input;
    }
}

TEST(IsNonZeroIp, OnlyTheExactZeroAddressIsZero)
{
    EXPECT_FALSE(IsNonZeroIp("0.0.0.0"));
    EXPECT_TRUE(IsNonZeroIp(" 0.0.0.0"));
    EXPECT_TRUE(IsNonZeroIp("0.0.0.00"));
    EXPECT_TRUE(IsNonZeroIp(""));
    EXPECT_TRUE(IsNonZeroIp("192.0.2.1"));
}

TEST(IsNonPrintable, OutsideSpaceToTilde)
{
    EXPECT_TRUE(IsNonPrintable(0x00));
    EXPECT_TRUE(IsNonPrintable(0x09));
    EXPECT_TRUE(IsNonPrintable(0x1f));
    EXPECT_FALSE(IsNonPrintable(0x20));
    EXPECT_FALSE(IsNonPrintable('A'));
    EXPECT_FALSE(IsNonPrintable(0x7e));
    EXPECT_TRUE(IsNonPrintable(0x7f));
    EXPECT_TRUE(IsNonPrintable(0x80));
    EXPECT_TRUE(IsNonPrintable(0xe9));
}

TEST(FindAdapterByIpAddress, LooksInTheProcessWideTable)
{
    AdapterTable saved;
    saved.swap(Adapters());
    EXPECT_FALSE(FindAdapterByIpAddress(quillon::ipaddress(192, 0, 2, 1)));
    AdapterInfo adapter;
    adapter.ipAddress = quillon::ipaddress(192, 0, 2, 1);
    Adapters()["02-00-00-00-00-01"] = adapter;
    EXPECT_TRUE(FindAdapterByIpAddress(quillon::ipaddress(192, 0, 2, 1)));
    EXPECT_FALSE(FindAdapterByIpAddress(quillon::ipaddress(192, 0, 2, 2)));
    saved.swap(Adapters());
}

CameraRecord Record(const std::string& mac, const std::string& name)
{
    CameraRecord record;
    record.mac = mac;
    record.name = name;
    return record;
}

TEST(CameraRecord, NewRecordIsEmpty)
{
    const CameraRecord record;
    EXPECT_TRUE(record.name.empty() && record.mac.empty() && record.ipText.empty() &&
                record.model.empty() && record.firmware.empty() && record.oem.empty() &&
                record.key.empty() && record.rawText.empty());
    EXPECT_TRUE(record.ip.IsZero());
    EXPECT_TRUE(record.adapterIp.IsZero());
    EXPECT_EQ(record.pluginId, 0u);
}

TEST(IPCameraDetection, AddOrUpdateResultKeysByMacAsItStands)
{
    ActiDetection detector(qtest::TestOwner());
    detector.AddOrUpdateResult(Record("00-11-22-33-44-55", "first"));
    CameraRecord second = Record("00-11-22-33-44-55", "second");
    second.model = "M2";
    detector.AddOrUpdateResult(second);
    ASSERT_EQ(detector.results.size(), 1u);
    EXPECT_EQ(detector.results.begin()->second.name, "second");
    EXPECT_EQ(detector.results.begin()->second.model, "M2");

    detector.AddOrUpdateResult(Record("001122334455", "third"));
    EXPECT_EQ(detector.results.size(), 2u);
}

TEST(IPCameraDetection, FindAdapterIpByIndex)
{
    ActiDetection detector(qtest::TestOwner());
    quillon::ipaddress address(203, 0, 113, 9);
    EXPECT_FALSE(detector.FindAdapterIpByIndex(3, &address));
    EXPECT_EQ(address, quillon::ipaddress(203, 0, 113, 9));

    AdapterInfo adapter;
    adapter.index = 3;
    adapter.ipAddress = quillon::ipaddress(192, 0, 2, 1);
    detector.BindAdapter("02-00-00-00-00-01", adapter);
    EXPECT_TRUE(detector.FindAdapterIpByIndex(3, &address));
    EXPECT_EQ(address, quillon::ipaddress(192, 0, 2, 1));
    EXPECT_FALSE(detector.FindAdapterIpByIndex(4, &address));
}

TEST(IPCameraDetection, BindAdapterStartsANewScanOnOneAdapter)
{
    ActiDetection detector(qtest::TestOwner());
    EXPECT_TRUE(detector.active);
    EXPECT_EQ(detector.NameFor("anything"), nullptr);
    detector.results["old"] = Record("old", "previous scan");
    detector.pending.push_back(Record("p", "queued"));
    detector.adapters["02-00-00-00-00-09"] = AdapterInfo();
    detector.Stop();
    EXPECT_FALSE(detector.active);

    AdapterInfo adapter;
    adapter.ipAddress = quillon::ipaddress(192, 0, 2, 1);
    detector.BindAdapter("02-00-00-00-00-01", adapter);
    EXPECT_TRUE(detector.active);
    EXPECT_TRUE(detector.results.empty());
    EXPECT_EQ(detector.pending.size(), 1u);
    ASSERT_EQ(detector.adapters.size(), 1u);
    EXPECT_EQ(detector.adapters.begin()->first, "02-00-00-00-00-01");
    EXPECT_EQ(detector.adapters.begin()->second.ipAddress, quillon::ipaddress(192, 0, 2, 1));
}

}  // namespace
