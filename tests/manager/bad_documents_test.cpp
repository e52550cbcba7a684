#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "manager/adapter_table.h"
#include "manager/fake_controller.h"
#include "plugin/host_messages.h"
#include "plugin/msg.h"
#include "support/log_recorder.h"
#include "util/xml_parse.h"

namespace {

const std::string kConfig =
    "<Corvan><Servers><Server><Network>"
    "<Adapter IPAddress=\"192.0.2.1\" Connected=\"1\" MACAddress=\"02-00-00-00-00-0A\" "
    "Netmask=\"255.255.255.0\" IsDHCP=\"0\"/>"
    "<Adapter IPAddress=\"198.51.100.1\" Connected=\"1\" MACAddress=\"02-00-00-00-00-0B\" "
    "Netmask=\"255.255.255.0\" IsDHCP=\"0\"/>"
    "</Network></Server></Servers>"
    "<IPAddressing ID=\"1\" RescanDelay=\"45\" AutoAdd=\"1\"/>"
    "<Devices ID=\"1179648\"><Device Number=\"3\"><PoE><Port Number=\"1\" MACAddress=\"02-00-00-00-00-0C\"/>"
    "</PoE></Device></Devices></Corvan>";

const std::string kDeviceMessage =
    "<Corvan><Quillon ID=\"1507328\"><Rescan Alarm=\"1\"/></Quillon><Devices><Device Number=\"3\">"
    "<PoE><Port Number=\"1\" Powered=\"1\"/></PoE><Addresses><Address Mac=\"00-11-22-33-44-55\" "
    "Address=\"192.0.2.9\" Number=\"1\"/></Addresses></Device></Devices></Corvan>";

struct Handled {
    qtest::RecordingManager rec;
    qtest::LogRecorder log;

    void Post(int id, const std::string& text)
    {
        rec.manager.post(new Msg(id, text.data(), static_cast<uint32_t>(text.size()), 0));
        rec.manager.processmsgs();
        // Whatever the text, the host gets its buffer back.
        EXPECT_EQ(log.Released(), std::vector<const void*>{text.data()});
    }
    bool Untouched() const
    {
        return rec.journal.empty() && Adapters().empty() && rec.manager.rescanDelay == 20 &&
               rec.manager.autoAdd == 0 && rec.manager.addressRecords.empty() &&
               rec.manager.networkKnown == 0;
    }
};

TEST(BadDocuments, EveryTruncationOfAGoodDocumentChangesNothing)
{
    for (int id : {MsgServerConfig, MsgDeviceMessage}) {
        const std::string& good = id == MsgServerConfig ? kConfig : kDeviceMessage;
        for (std::size_t length = 1; length < good.size(); ++length) {
            Adapters().clear();
            Handled h;
            h.Post(id, good.substr(0, length));
            EXPECT_TRUE(h.Untouched()) << id << ": " << good.substr(0, length);
            if (length > 1) {  // a lone "<" is an empty document to TinyXML
                EXPECT_EQ(h.log.CountContaining("ignored"), 1u) << good.substr(0, length);
            }
        }
        // The whole document does act, so the test above can see a change.
        Adapters().clear();
        Handled h;
        h.Post(id, good);
        EXPECT_FALSE(h.Untouched());
    }
    Adapters().clear();
}

TEST(BadDocuments, MalformedAndDeepDocumentsChangeNothing)
{
    std::string deep;
    for (int i = 0; i < 200000; ++i) {
        deep += "<Corvan>";
    }
    const std::string cases[] = {
        deep,
        "<Corvan><Servers></Corvan>",
        "<Corvan " + std::string(5000, 'a') + ">",
        std::string("<Corvan>\0<Servers/></Corvan>", 28),
        "\xff\xfe<\x00C\x00",
        "<Corvan><IPAddressing ID=\"1\" AutoAdd=\"1\"><![CDATA[</Corvan>",
        "<!-- <Corvan><IPAddressing ID=\"1\" AutoAdd=\"1\"/></Corvan>",
    };
    for (const auto& text : cases) {
        for (int id : {MsgServerConfig, MsgDeviceMessage}) {
            Handled h;
            h.Post(id, text);
            EXPECT_TRUE(h.Untouched()) << text.substr(0, 60);
        }
    }
}

}  // namespace

namespace {

// A parse that runs out of memory half way leaves the tree it had built.
bool ParseHalfThenThrow(TiXmlDocument& document, const std::string& text, std::string* error)
{
    quillon::ParseXml(document, text, error);
    throw std::bad_alloc();
}

TEST(BadDocuments, AParseCutShortByAnExceptionChangesNothing)
{
    for (int id : {MsgServerConfig, MsgDeviceMessage}) {
        Adapters().clear();
        Handled h;
        h.rec.manager.parseDocument = &ParseHalfThenThrow;
        h.Post(id, id == MsgServerConfig ? kConfig : kDeviceMessage);
        EXPECT_TRUE(h.Untouched()) << id;
        EXPECT_EQ(h.log.CountContaining("exception while handling message"), 1u) << id;
    }
    Adapters().clear();
}

}  // namespace
