// What the detection tests share: an owner for detectors, a server-side adapter, the
// owner's loop of select() passes, the camera a detector should file and a vendor reply
// parser fed one datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <net/if.h>
#include <string>
#include <sys/select.h>
#include <vector>

#include "detection/camera_record.h"
#include "detection/ip_camera_detection.h"
#include "detection/udp_camera_detection.h"
#include "util/datagram_view.h"
#include "manager/adapter_table.h"
#include "portevents/port_events.h"

namespace qtest {

// A real controller without a manager or detectors of its own, shared by every detector of
// the test binary: the detectors here only keep the reference. A test that looks at what a
// detector leaves in its owner makes its own controller.
inline ktCamDetect::PortEvents& TestOwner()
{
    static ktCamDetect::PortEvents owner(nullptr, "02-00-00-00-00-01",
                                         ktCamDetect::PortEvents::DetectorFactory());
    return owner;
}

// An adapter as the host would list it; the index is the kernel's, looked up in the calling
// thread's namespace.
inline AdapterInfo TestAdapter(const std::string& device, const quillon::ipaddress& address)
{
    AdapterInfo adapter;
    adapter.index = if_nametoindex(device.c_str());
    adapter.ipAddress = address;
    adapter.nicName = device;
    adapter.netmask = quillon::ipaddress(255, 255, 255, 0);
    return adapter;
}

using DetectorMaker = std::function<std::unique_ptr<UDPCameraDetection>()>;

// A T on the shared owner, for tables of detectors.
template <typename T>
DetectorMaker Maker()
{
    return [] { return std::make_unique<T>(TestOwner()); };
}

struct PassResult {
    int passes = 0;
    // Passes whose ProcessReadable reported activity.
    int active = 0;
};

// The owner's calls, pass after pass: PrepareSelect, select() for at most waitMs,
// ProcessReadable. Stops after maxPasses or, once done() holds, after settlePasses more (so
// that late duplicates are read too).
inline PassResult RunPasses(IPCameraDetection& detector, int maxPasses, int waitMs,
                            const std::function<bool()>& done = nullptr, int settlePasses = 0)
{
    PassResult result;
    int settling = -1;
    while (result.passes < maxPasses && settling != 0) {
        fd_set read, write, except;
        FD_ZERO(&read);
        FD_ZERO(&write);
        FD_ZERO(&except);
        const int highest = detector.PrepareSelect(&read, &write, &except);
        timeval timeout{0, waitMs * 1000};
        if (highest >= 0) {
            select(highest + 1, &read, &write, &except, &timeout);
        } else {
            FD_ZERO(&read);
            FD_ZERO(&write);
            select(0, nullptr, nullptr, nullptr, &timeout);
        }
        if (detector.ProcessReadable(&read, &write, &except) != 0) {
            ++result.active;
        }
        ++result.passes;
        if (settling > 0) {
            --settling;
        } else if (settling < 0 && done && done()) {
            settling = settlePasses;
        }
    }
    return result;
}

// A camera as a detector should file it; the addresses and the key are the test's to add.
inline CameraRecord FiledCamera(const char* name, const char* mac, const char* model,
                                const char* firmware, const char* oem, uint32_t pluginId)
{
    CameraRecord record;
    record.name = name;
    record.mac = mac;
    record.model = model;
    record.firmware = firmware;
    record.oem = oem;
    record.pluginId = pluginId;
    return record;
}

inline const quillon::ipaddress kReplySender(192, 0, 2, 10);

using ReplyParser = bool (*)(const quillon::DatagramView&, CameraRecord&, std::string*);

// What a vendor's reply parser made of one datagram.
struct ParsedReply {
    bool accepted = false;
    CameraRecord record;
    std::string key;
};

// The record starts with the sender's address, as the detector fills it in before parsing.
inline ParsedReply ParseReplyWith(ReplyParser parser, const std::vector<uint8_t>& bytes,
                                  const quillon::ipaddress& sender = kReplySender)
{
    ParsedReply parsed;
    parsed.record.ip = sender;
    parsed.accepted =
        parser(quillon::DatagramView(bytes.data(), bytes.size()), parsed.record, &parsed.key);
    return parsed;
}

// The text in a buffer of exactly its size, so a read past its end is caught.
inline ParsedReply ParseReplyWith(ReplyParser parser, const std::string& datagram,
                                  const quillon::ipaddress& sender = kReplySender)
{
    return ParseReplyWith(parser, std::vector<uint8_t>(datagram.begin(), datagram.end()), sender);
}

}  // namespace qtest
