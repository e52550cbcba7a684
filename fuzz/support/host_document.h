// A host document through the manager's queue and handlers, as IOCTL and Write post it, with
// controllers that only record what they are told. Beyond not crashing: the host gets its
// buffer back exactly once, no handler ends in an exception, a document that passes the depth
// rule builds a tree within it, and every document the manager then sends (the settings it
// saves, the detection document it posts) is well-formed and within the depth rule too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml.h>

#include "manager/adapter_table.h"
#include "manager/fake_controller.h"
#include "plugin/msg.h"
#include "support/fuzz_support.h"
#include "util/xml_parse.h"

namespace qfuzz {

// Two adapters, one of them behind a PoE switch port, so that a device message finds
// controllers and ports to act on.
inline const std::string& KnownConfiguration()
{
    static const std::string text =
        "<Corvan><Servers><Server><Network>"
        "<Adapter IPAddress=\"192.0.2.1\" Connected=\"1\" MACAddress=\"02-00-00-00-00-0A\" "
        "Netmask=\"255.255.255.0\" IsDHCP=\"0\"/>"
        "<Adapter IPAddress=\"198.51.100.1\" Connected=\"1\" MACAddress=\"02-00-00-00-00-0B\" "
        "Netmask=\"255.255.255.0\" IsDHCP=\"0\"/>"
        "</Network></Server></Servers>"
        "<IPAddressing ID=\"1\" RescanDelay=\"45\" AutoAdd=\"1\"/>"
        "<Devices ID=\"1179648\"><Device Number=\"3\"><PoE>"
        "<Port Number=\"1\" MACAddress=\"02-00-00-00-00-0C\"/></PoE></Device></Devices>"
        "</Corvan>";
    return text;
}

inline void CheckParsedDepth(const uint8_t* data, std::size_t size)
{
    TiXmlDocument document;
    if (quillon::ParseXml(document, std::string(reinterpret_cast<const char*>(data), size))) {
        const int depth = TreeDepth(document);
        FUZZ_CHECK(depth <= quillon::kMaxXmlDepth,
                   "a document that passed the depth rule built a tree " + std::to_string(depth) +
                       " deep");
    }
}

// data stands for the host's buffer: the manager must hand back exactly that pointer.
inline void Post(qtest::RecordingManager& recording, int id, const char* data, std::size_t size)
{
    RecordingHost& host = RecordingHost::Begin();
    recording.manager.post(new Msg(id, data, static_cast<uint32_t>(size), 0));
    recording.manager.processmsgs();
    FUZZ_CHECK(host.released.size() == 1 && host.released[0] == data,
               "the host buffer was released " + std::to_string(host.released.size()) +
                   " times");
    FUZZ_CHECK(host.LinesContaining("exception") == 0, host.lines.back().text);
    CheckSentDocuments(host);
}

// Posts the known configuration first when known is set, then the input as message id,
// twice: the second time the controllers and records of the first are there.
inline int FuzzHostDocument(int id, bool known, const uint8_t* data, std::size_t size)
{
    EnterScratchDirectory();
    Adapters().clear();
    {
        qtest::RecordingManager recording;
        if (known) {
            const std::string& configuration = KnownConfiguration();
            Post(recording, MsgServerConfig, configuration.data(), configuration.size());
        }
        const char* payload = reinterpret_cast<const char*>(data);
        Post(recording, id, payload, size);
        Post(recording, id, payload, size);

        RecordingHost& host = RecordingHost::Begin();
        recording.manager.PostDiscoveryResult();
        CheckSentDocuments(host);
    }
    Adapters().clear();
    CheckParsedDepth(data, size);
    return 0;
}

}  // namespace qfuzz
