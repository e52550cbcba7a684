// The decision for the camera found on a PoE port, against a real device configuration and a
// port history written in a directory of the test's own, and what the end of a scan does with
// it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "analysis_test_support.h"

namespace {

using ktCamDetect::BusinessLogicAction;
using porttest::AnalysisTest;
using porttest::Device;
using porttest::Entry;
using porttest::kAdapter;
using porttest::kAxis;
using porttest::kCamera;
using porttest::kHere;
using porttest::kOther;
using porttest::kThere;
using S = ktCamDetect::PortEvents;

struct VerdictCase {
    const char* name;
    int mode;
    std::vector<Device> devices;
    // Written over the entries that the devices' parse made.
    std::vector<Entry> history;
    const char* cameraIp;
    const char* oem;
    bool pending;
    bool portInfo;
    BusinessLogicAction action;
    bool released;
    // The MAC of `other`; empty when not set.
    const char* other;
    bool withRecord;
    int level;
    const char* line;
    // The adapter is gone from the adapter table when the camera is analysed.
    bool adapterMissing = false;
};

// The verdict table, row by row: what the configuration and the history say about the port,
// and what the analysis answers.
TEST_F(AnalysisTest, VerdictFollowsTheConfigurationAndTheHistory)
{
    using ktCamDetect::AddCamera;
    using ktCamDetect::EnableSwap;
    using ktCamDetect::Ignore;
    using ktCamDetect::MovedHere;
    using ktCamDetect::ReAddress;
    const std::vector<VerdictCase> cases = {
        {"EnabledHereOutsideSubnet", 1, {{kCamera, 4, "203.0.113.7"}},
         {{kCamera, kHere, 4, "203.0.113.7", 1}}, "203.0.113.7", "Axis", true, true, ReAddress,
         false, "", true, 25,
         "Camera 00-00-5E-00-53-10 on port 1:2 with address 203.0.113.7 is on wrong subnet. "
         "Updateing camera network settings"},
        {"EnabledHereAddressOfAnotherDevice", 1,
         {{kCamera, 4, "192.0.2.60"}, {kOther, 5, "192.0.2.60"}},
         {{kCamera, kHere, 4, "192.0.2.60", 1}, {kOther, kThere, 5, "192.0.2.60", 1}},
         "192.0.2.60", "Axis", true, true, ReAddress, false, "", true, 25,
         "Camera 00-00-5E-00-53-10 on port 1:2 with address 192.0.2.60 is on wrong subnet. "
         "Updateing camera network settings"},
        {"EnabledHereNewAddress", 1, {{kCamera, 4, "192.0.2.60"}},
         {{kCamera, kHere, 4, "192.0.2.60", 1}}, "192.0.2.61", "Axis", true, true, AddCamera,
         true, "", true, 0,
         "Camera 00-00-5E-00-53-10 on port 1:2 with address 192.0.2.61 is existing and enabled: "
         "updateing config and stopping scan"},
        // Its own record reserves the address: that is no reason to move it.
        {"EnabledHereSameAddress", 1, {{kCamera, 4, "192.0.2.60"}},
         {{kCamera, kHere, 4, "192.0.2.60", 1}}, "192.0.2.60", "Axis", true, true, Ignore, true,
         "", true, 0,
         "Camera 00-00-5E-00-53-10 on port 1:2 with address 192.0.2.60 is existing and enabled: "
         "ignoring discovery result and stopping scan"},
        {"AnotherEnabledAndTheCameraAlsoHere", 1,
         {{kCamera, 4, "192.0.2.60"}, {kOther, 5, "192.0.2.70"}},
         {{kCamera, kHere, 4, "192.0.2.60", 0}, {kOther, kHere, 5, "192.0.2.70", 1}},
         "192.0.2.60", "Axis", true, true, EnableSwap, false, kOther, true, 25,
         "Previously disabled camera 00-00-5E-00-53-10 on port 1:2 has been plugged back in, "
         "enable swapped"},
        {"AnotherEnabledNoPluginRecord", 1, {{kOther, 5, "192.0.2.70"}},
         {{kOther, kHere, 5, "192.0.2.70", 1}}, "192.0.2.61", "Nobody", true, true, Ignore,
         true, "", false, 75,
         "Port events on 1:2. Did not find default parameters for detectorModel FakeA and OEM "
         "Nobody"},
        {"AnotherEnabledCameraOutsideSubnet", 1, {{kOther, 5, "192.0.2.70"}},
         {{kOther, kHere, 5, "192.0.2.70", 1}}, "203.0.113.7", "Axis", true, true, ReAddress,
         false, kOther, true, 25,
         "Camera 00-00-5E-00-53-10 on port 1:2 with address 203.0.113.7 is on wrong subnet. "
         "Updateing camera network settings"},
        {"AnotherEnabledReplaced", 1, {{kOther, 5, "192.0.2.70"}},
         {{kOther, kHere, 5, "192.0.2.70", 1}}, "192.0.2.61", "Axis", true, true, EnableSwap,
         true, kOther, true, 25,
         "Replaceing camera 00-00-5E-00-53-20 on port 1:2 with 00-00-5E-00-53-10."},
        {"DisabledHere", 1, {{kCamera, 4, "192.0.2.60"}},
         {{kCamera, kHere, 4, "192.0.2.60", 0}}, "192.0.2.60", "Axis", true, true, Ignore, true,
         "", true, 25,
         "Previously disabled camera 00-00-5E-00-53-10 on port 1:2 discovered, not auto "
         "enabling"},
        {"ConfiguredWithoutPort", 1, {{kCamera, 4, "192.0.2.60"}}, {}, "192.0.2.60", "Axis",
         true, true, Ignore, false, "", true, 0,
         "Camera 00-00-5E-00-53-10 on port 1:2 with address 192.0.2.60 is existing but not in "
         "history: updating history"},
        {"MovedFromAnotherPort", 1, {{kCamera, 4, "192.0.2.60"}},
         {{kCamera, kThere, 4, "192.0.2.60", 1}}, "192.0.2.60", "Axis", true, true, MovedHere,
         true, kCamera, true, 0,
         "Camera 00-00-5E-00-53-10 on port 1:2 with address 192.0.2.60 was existing on differnt "
         "port: moving"},
        {"MovedFromAnotherPortOutsideSubnet", 1, {{kCamera, 4, "203.0.113.7"}},
         {{kCamera, kThere, 4, "203.0.113.7", 0}}, "203.0.113.7", "Axis", true, true, ReAddress,
         true, kCamera, true, 0,
         "Camera 00-00-5E-00-53-10 on port 1:2 with address 203.0.113.7 was existing on differnt "
         "port: moving and enabling"},
        {"ConfiguredWithAPortButNoUsableEntry", 1, {{kCamera, 4, "192.0.2.60"}},
         {{kCamera, kThere, 4, "192.0.2.60", 2}}, "192.0.2.60", "Axis", true, true, Ignore,
         true, "", true, 25,
         "Confused. No logic for this case 00-00-5E-00-53-10 on port 1:2, ignoreing"},
        {"NewNoPluginRecord", 1, {}, {}, "192.0.2.61", "Nobody", true, true, Ignore, true, "",
         false, 75,
         "Port events on 1:2. Did not find default parameters for detectorModel FakeA and OEM "
         "Nobody"},
        {"NewOutsideSubnet", 1, {}, {}, "203.0.113.7", "Axis", true, true, ReAddress, false, "",
         true, 25,
         "Port events on 02-00-00-00-00-0A. Found default parameters for detectorModel FakeA "
         "and OEM Axis"},
        // On a dedicated adapter an address someone else has is a reason to move.
        {"NewAtAnAddressInUse", 1, {{kOther, 5, "192.0.2.61"}},
         {{kOther, kThere, 5, "192.0.2.61", 1}}, "192.0.2.61", "Axis", true, true, ReAddress,
         false, "", true, 25,
         "Port events on 02-00-00-00-00-0A. Found default parameters for detectorModel FakeA "
         "and OEM Axis"},
        // A switch shares its subnet with whatever else is plugged in: a conflict is left alone.
        {"NewAtAnAddressInUseOnASwitch", 2, {{kOther, 5, "192.0.2.61"}},
         {{kOther, kThere, 5, "192.0.2.61", 1}}, "192.0.2.61", "Axis", true, true, Ignore, true,
         "", true, 75,
         "IP CONFLICT : Camera 00-00-5E-00-53-10 on port 1:2 with address 192.0.2.61. Ignoring"},
        {"New", 1, {}, {}, "192.0.2.61", "Axis", true, true, AddCamera, true, "", true, 25,
         "Adding camera 00-00-5E-00-53-10 on port 1:2 with address 192.0.2.61 to plugin FakeA"},
        // Without the adapter no subnet says the camera is outside it.
        {"NewAdapterMissingFromTable", 1, {}, {}, "203.0.113.7", "Axis", true, true, AddCamera,
         true, "", true, 25,
         "Adding camera 00-00-5E-00-53-10 on port 1:2 with address 203.0.113.7 to plugin FakeA",
         true},
        {"PortNotPending", 1, {}, {}, "192.0.2.61", "Axis", false, true, Ignore, false, "", false,
         0, ""},
        {"NoPortInfo", 1, {}, {}, "192.0.2.61", "Axis", true, false, Ignore, false, "", false, 75,
         "AnalyseBusinessLogic missing poe port info."},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        porttest::RecordingManager local;
        AddAxisPlugin(local);
        for (const Device& device : c.devices) {
            AddDevice(local, device);
        }
        for (const Entry& entry : c.history) {
            AddEntry(local, entry);
        }
        if (c.portInfo) {
            local.addressRecords.push_back(SeenOn(kHere, kCamera, c.cameraIp));
        }
        auto port = std::make_shared<S>(&local, kAdapter, [](S& owner) {
            S::DetectorList list;
            list.push_back(std::make_shared<porttest::FakeDetector>(owner, "FakeA"));
            return list;
        });
        port->mode = c.mode;
        port->AddAdapterPort(kHere);
        port->AddAdapterPort(kThere);
        if (c.pending) {
            port->AddPendingPort(kHere);
        }
        CameraRecord camera = Camera(kCamera, c.cameraIp, c.oem);
        const AdapterTable adapters = Adapters();
        if (c.adapterMissing) {
            Adapters().erase(kAdapter);
        }
        log.Clear();

        const ktCamDetect::BusinessLogicResult result =
            port->AnalyseBusinessLogic(&camera, port->detectors[0].get());
        Adapters() = adapters;

        EXPECT_EQ(result.action, c.action) << log.Dump();
        EXPECT_EQ(port->pendingPorts.count(kHere) == 0, c.released || !c.pending);
        EXPECT_EQ(result.otherValid, std::string(c.other) != "");
        if (result.otherValid) {
            EXPECT_EQ(result.other.macAddress, c.other);
        }
        EXPECT_EQ(static_cast<bool>(result.record), c.withRecord);
        if (c.line[0] != '\0') {
            EXPECT_EQ(log.Count(c.level, c.line), 1u) << log.Dump();
        } else {
            EXPECT_TRUE(log.Entries().empty()) << log.Dump();
        }
        const bool reserves = c.action == ktCamDetect::AddCamera ||
                              (c.action == ktCamDetect::EnableSwap && c.released);
        if (reserves) {
            EXPECT_TRUE(local.deviceConfig.IsIpAddressReserved(c.cameraIp));
        }
        if (c.action == ktCamDetect::ReAddress) {
            // The camera is recorded on the port it is about to be moved on.
            const PortHistory* entry = local.deviceConfig.FindPortHistoryByMac(kCamera);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->Port(), HistoryPort(kHere.first, kHere.second));
        }
    }
}

// What the end of a scan does with a verdict to move the camera: every request the port held
// goes, and only a verdict with the camera's record, whose credentials the camera needs, files
// one of its own.
TEST_F(AnalysisTest, ReAddressDiscardsEveryRequestAndFilesOneOnlyWithARecord)
{
    struct Case {
        const char* name;
        bool withRecord;
    };
    const Case cases[] = {
        {"WithTheRecordFilesItsRequest", true},
        {"WithNoDeviceRecordFilesNothing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        porttest::RecordingManager local;
        AddAxisPlugin(local);
        auto port = std::make_shared<S>(&local, kAdapter, [](S& owner) {
            S::DetectorList list;
            list.push_back(std::make_shared<porttest::FakeDetector>(owner, "FakeA"));
            return list;
        });
        port->mode = ktCamDetect::PoeDedicated;
        const auto earlier =
            porttest::FileStillRequest(*port, "203.0.113.9", kOther, ktCamDetect::IpChangeRunning);
        const CameraRecord camera = Camera(kCamera, "203.0.113.7");
        ktCamDetect::BusinessLogicResult verdict;
        verdict.action = ktCamDetect::ReAddress;
        if (c.withRecord) {
            verdict.record = local.deviceConfig.GetPluginRecord(kAxis, "Axis");
            ASSERT_TRUE(verdict.record);
        }
        std::filesystem::remove("QuillonPI.xml");
        log.Clear();

        port->ActOnVerdict(camera, *port->detectors[0], kHere, verdict);

        EXPECT_EQ(earlier->stops, 1);
        std::vector<std::string> filed;
        for (const auto& entry : port->ipChangeRequests) {
            for (const auto& request : entry.second) {
                filed.push_back(request->mac + " " + request->ipFrom + " -> " + request->ipTo);
            }
        }
        EXPECT_EQ(filed, c.withRecord
                             ? std::vector<std::string>{"00-00-5E-00-53-10 203.0.113.7 -> 192.0.2.2"}
                             : std::vector<std::string>{});
        EXPECT_EQ(porttest::QueueText(*port),
                  c.withRecord ? std::vector<std::string>{"AddressCameras(0)"}
                               : std::vector<std::string>{});
        EXPECT_EQ(std::filesystem::exists("QuillonPI.xml"), c.withRecord);
        EXPECT_EQ(log.CountContaining("Addressing newly discovered camera"), c.withRecord ? 1u : 0u)
            << log.Dump();
    }
}

}  // namespace
