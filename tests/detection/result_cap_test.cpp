// The most cameras a detector keeps in one scan: every way of filing a record stops at the
// same number, logs that once per scan, and starts again with the next scan.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "detection/vendors/acti_detection.h"
#include "detection_test_support.h"
#include "support/log_recorder.h"

namespace {

constexpr std::size_t kCap = IPCameraDetection::kMaxResultsPerScan;
const char* const kFullLine =
    "ACTi detection: more than 2048 cameras in one scan; replies from further cameras are "
    "dropped.";

CameraRecord Camera(std::size_t n, const std::string& name = "cam")
{
    CameraRecord record;
    record.mac = "MAC" + std::to_string(n);
    record.name = name;
    record.ip = quillon::ipaddress(198, 18, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n));
    return record;
}

struct FilingWay {
    const char* name;
    // Files one record; true when the detector kept it.
    std::function<bool(IPCameraDetection&, const CameraRecord&)> file;
    // How many records the detector holds that way.
    std::function<std::size_t(const IPCameraDetection&)> held;
};

const FilingWay kFilingWays[] = {
    {"FileResult",
     [](IPCameraDetection& d, const CameraRecord& r) { return d.FileResult(r.mac, r); },
     [](const IPCameraDetection& d) { return d.results.size(); }},
    {"AddOrUpdateResult",
     [](IPCameraDetection& d, const CameraRecord& r) {
         const std::size_t before = d.results.size();
         d.AddOrUpdateResult(r);
         return d.results.size() > before;
     },
     [](const IPCameraDetection& d) { return d.results.size(); }},
    {"QueuePending",
     [](IPCameraDetection& d, const CameraRecord& r) { return d.QueuePending(r); },
     [](const IPCameraDetection& d) { return d.pending.size(); }},
};

// Files records 0..count-1 and returns how many were kept.
std::size_t FileMany(const FilingWay& way, IPCameraDetection& detector, std::size_t from,
                     std::size_t count)
{
    std::size_t kept = 0;
    for (std::size_t n = from; n < from + count; ++n) {
        kept += way.file(detector, Camera(n)) ? 1 : 0;
    }
    return kept;
}

TEST(ResultCap, EveryWayOfFilingStopsAtTheCapWithOneLine)
{
    for (const FilingWay& way : kFilingWays) {
        SCOPED_TRACE(way.name);
        qtest::LogRecorder log;
        ActiDetection detector(qtest::TestOwner());
        EXPECT_EQ(FileMany(way, detector, 0, kCap), kCap);
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();

        EXPECT_EQ(FileMany(way, detector, kCap, 100), 0u);
        EXPECT_EQ(way.held(detector), kCap);
        ASSERT_EQ(log.Entries().size(), 1u) << log.Dump();
        EXPECT_EQ(log.Count(50, kFullLine), 1u) << log.Dump();
    }
}

TEST(ResultCap, AKnownCameraIsStillUpdatedOnceFull)
{
    qtest::LogRecorder log;
    ActiDetection detector(qtest::TestOwner());
    ASSERT_EQ(FileMany(kFilingWays[0], detector, 0, kCap), kCap);

    detector.AddOrUpdateResult(Camera(7, "renamed"));
    EXPECT_EQ(detector.results.at("MAC7").name, "renamed");
    // A key that is there already is not new, so it does not count as a refusal either.
    EXPECT_FALSE(detector.FileResult("MAC8", Camera(8, "ignored")));
    EXPECT_EQ(detector.results.at("MAC8").name, "cam");
    EXPECT_EQ(detector.results.size(), kCap);
    EXPECT_TRUE(log.Entries().empty()) << log.Dump();
}

// Each way a new scan begins gives room and a line of its own again; AppendResults empties
// the queue, so the queue has room again after it.
TEST(ResultCap, ANewScanHasRoomAndLogsAgain)
{
    const struct {
        const char* name;
        std::function<void(ActiDetection&)> newScan;
    } kNewScans[] = {
        {"BindAdapter", [](ActiDetection& d) { d.BindAdapter("02-00-00-00-00-01", AdapterInfo()); }},
        {"SendProbe of the base", [](ActiDetection& d) { d.IPCameraDetection::SendProbe(); }},
        {"ClearResults", [](ActiDetection& d) { d.ClearResults(); }},
    };
    for (const auto& scan : kNewScans) {
        SCOPED_TRACE(scan.name);
        qtest::LogRecorder log;
        ActiDetection detector(qtest::TestOwner());
        FileMany(kFilingWays[0], detector, 0, kCap + 1);
        ASSERT_EQ(log.Count(50, kFullLine), 1u) << log.Dump();

        scan.newScan(detector);
        EXPECT_TRUE(detector.results.empty());
        EXPECT_EQ(FileMany(kFilingWays[0], detector, 10000, kCap + 5), kCap);
        EXPECT_EQ(log.Count(50, kFullLine), 2u) << log.Dump();
    }
}

TEST(ResultCap, AFullQueueLogsOnlyOncePerScanWithFullResults)
{
    qtest::LogRecorder log;
    ActiDetection detector(qtest::TestOwner());
    FileMany(kFilingWays[0], detector, 0, kCap + 1);
    FileMany(kFilingWays[2], detector, 0, kCap + 1);
    EXPECT_EQ(detector.pending.size(), kCap);
    EXPECT_EQ(log.Count(50, kFullLine), 1u) << log.Dump();
}

}  // namespace
