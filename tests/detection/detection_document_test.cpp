#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "detection/detection_document.h"
#include "detection/ip_camera_detection.h"
#include "plugin/host_messages.h"
#include "ipchange/ip_change_request.h"
#include "portevents/port_events.h"
#include "plugin/carriable_document.h"
#include "support/log_recorder.h"
#include "support/xml_byte_cases.h"
#include "support/xml_check.h"
#include "util/xml_parse.h"

namespace {

using ktCamDetect::PortEvents;

// A detector whose name, classification and queued replies the test decides.
class TestDetector : public IPCameraDetection {
public:
    TestDetector(PortEvents& owner, std::string name)
        : IPCameraDetection(owner), name_(std::move(name))
    {
    }

    int PrepareSelect(fd_set*, fd_set*, fd_set*) override { return -1; }
    int ProcessReadable(fd_set*, fd_set*, fd_set*) override { return 0; }
    const char* Name() const override { return name_.c_str(); }
    // Keys without a classification are named after the detector, as UPnP and ONVIF do.
    const char* NameFor(const std::string& key) override
    {
        const auto entry = classified.find(key);
        return entry != classified.end() ? entry->second.c_str() : name_.c_str();
    }
    void ProcessPendingRecord(CameraRecord&& record) override
    {
        processed.push_back(record.key);
        results[record.key] = record;
    }

    void Add(const std::string& key, const CameraRecord& record) { results[key] = record; }

    std::map<std::string, std::string> classified;
    std::vector<std::string> processed;

private:
    std::string name_;
};

class RecordingRequest : public ktCamDetect::IpChangeRequest {
public:
    int FillFdSets(fd_set*, fd_set*, fd_set*) override { return -1; }
    int ProcessIo(fd_set*, fd_set*, fd_set*) override { return 0; }
    void OnDetected(const std::string& ip) override { detectedAt.push_back(ip); }
    std::vector<std::string> detectedAt;
};

CameraRecord Camera(const std::string& name, const std::string& mac, const quillon::ipaddress& ip,
                    const std::string& model = "")
{
    CameraRecord record;
    record.name = name;
    record.mac = mac;
    record.ip = ip;
    record.adapterIp = quillon::ipaddress(192, 0, 2, 1);
    record.model = model;
    return record;
}

const quillon::ipaddress kNoAddress;
const quillon::ipaddress kCameraIp(192, 0, 2, 20);

class DetectionDocumentTest : public ::testing::Test {
protected:
    DetectionDocumentTest() : owner(nullptr, "02-00-00-00-00-0A", PortEvents::DetectorFactory()) {}

    std::string Print() const { return PrintXmlCompact(detection); }

    qtest::LogRecorder log;
    PortEvents owner;
    TiXmlElement detection{"Detection"};
};

// One detector's records as its cameras' elements.
struct DocumentCase {
    const char* what;
    const char* detector;
    std::vector<std::pair<std::string, CameraRecord>> records;
    std::string document;
    std::vector<std::string> keptKeys;
};

std::vector<DocumentCase> DocumentCases()
{
    CameraRecord full = Camera("Lobby", "00:1a:2b:3c:4d:5e", kCameraIp, "ACM-1011");
    full.firmware = "4.12";
    full.oem = "Acme & Co";
    full.key = "never written";
    full.pluginId = 0x160000;
    full.rawText = "never written";
    CameraRecord textAddress = Camera("Door", "00-00-5E-00-53-02", quillon::ipaddress(192, 168, 1, 21));
    textAddress.ipText = "192.168.1.20";
    CameraRecord textOnly = Camera("Gate", "00-00-5E-00-53-03", kNoAddress);
    textOnly.ipText = "192.168.1.22";
    return {
        {"AttributesInOrderMacNormalisedKeyKept",
         "ACTi",
         {{"00:1a:2b:3c:4d:5e", full}},
         "<Detection><ACTi name=\"Lobby\" mac=\"00-1A-2B-3C-4D-5E\" ip=\"192.0.2.20\" "
         "model=\"ACM-1011\" firmware=\"4.12\" oem=\"Acme &amp; Co\" adapter=\"192.0.2.1\" /></Detection>",
         {"00:1a:2b:3c:4d:5e"}},
        {"ZeroAddressRemovedNextStillWritten",
         "Ganz",
         {{"00-00-5E-00-53-01", Camera("Gone", "00-00-5E-00-53-01", kNoAddress)},
          {"00-00-5E-00-53-02", Camera("Kept", "00-00-5E-00-53-02", kCameraIp)}},
         "<Detection><Ganz name=\"Kept\" mac=\"00-00-5E-00-53-02\" ip=\"192.0.2.20\" model=\"\" "
         "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" /></Detection>",
         {"00-00-5E-00-53-02"}},
        {"AddressTextWinsOverBytes",
         "Canon",
         {{"k", textAddress}},
         "<Detection><Canon name=\"Door\" mac=\"00-00-5E-00-53-02\" ip=\"192.168.1.20\" model=\"\" "
         "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" /></Detection>",
         {"k"}},
        {"AddressTextWithZeroBytesRemoved", "Canon", {{"k", textOnly}}, "<Detection />", {}},
        {"DetectorNameIsNotAnAddressableFamily",
         "HikVision",
         {{"m", Camera("Hall", "00-00-5E-00-53-04", kCameraIp)}},
         "<Detection><HikVision name=\"Hall\" mac=\"00-00-5E-00-53-04\" ip=\"192.0.2.20\" model=\"\" "
         "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" /></Detection>",
         {"m"}},
        {"AddressableFamily",
         "Hikvision",
         {{"m", Camera("Hall", "00-00-5E-00-53-04", kCameraIp)}},
         "<Detection><Hikvision Addressable=\"1\" name=\"Hall\" mac=\"00-00-5E-00-53-04\" "
         "ip=\"192.0.2.20\" model=\"\" firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" /></Detection>",
         {"m"}},
        {"KeyOrderWithinADetector",
         "Arecont",
         {{"b", Camera("Second", "00-00-5E-00-53-06", kCameraIp)},
          {"a", Camera("First", "00-00-5E-00-53-05", kCameraIp)}},
         "<Detection><Arecont Addressable=\"1\" name=\"First\" mac=\"00-00-5E-00-53-05\" "
         "ip=\"192.0.2.20\" model=\"\" firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />"
         "<Arecont Addressable=\"1\" name=\"Second\" mac=\"00-00-5E-00-53-06\" ip=\"192.0.2.20\" "
         "model=\"\" firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" /></Detection>",
         {"a", "b"}},
    };
}

TEST_F(DetectionDocumentTest, RecordsBecomeCameraElements)
{
    for (const DocumentCase& c : DocumentCases()) {
        SCOPED_TRACE(c.what);
        TestDetector detector(owner, c.detector);
        for (const auto& record : c.records) {
            detector.Add(record.first, record.second);
        }
        TiXmlElement element("Detection");
        detector.AppendResults(element);
        EXPECT_EQ(PrintXmlCompact(element), c.document);
        std::vector<std::string> kept;
        for (const auto& entry : detector.results) {
            kept.push_back(entry.first);
        }
        EXPECT_EQ(kept, c.keptKeys);
    }
    EXPECT_EQ(log.Entries().size(), 0u) << log.Dump();
}

TEST_F(DetectionDocumentTest, EveryCallWritesTheCamerasAgain)
{
    TestDetector detector(owner, "ACTi");
    detector.Add("m", Camera("Lobby", "00-00-5E-00-53-01", kCameraIp));
    TiXmlElement first("Detection");
    TiXmlElement second("Detection");
    detector.AppendResults(first);
    detector.AppendResults(second);
    EXPECT_EQ(PrintXmlCompact(first), PrintXmlCompact(second));
    EXPECT_EQ(first.FirstChildElement("ACTi")->Attribute("name"), std::string("Lobby"));
}

// Unprintable bytes never reach the document; each attribute that lost some is logged once.
struct FilterCase {
    const char* attribute;
    std::string value;
    const char* written;
};

TEST_F(DetectionDocumentTest, UnprintableBytesAreRemovedAndLogged)
{
    const FilterCase cases[] = {
        {"name", "Lob\tby\xE9", "Lobby"},
        {"model", "ACM\x7f-1011", "ACM-1011"},
        {"firmware", std::string("4.\0" "12", 5), "4.12"},
        {"oem", "Ac\x01me\x1b[31m", "Acme[31m"},
        {"ip", "192.0.2.\x1f" "30", "192.0.2.30"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.attribute);
        log.Clear();
        TestDetector detector(owner, "Vivotek");
        CameraRecord record = Camera("Lobby", "00-00-5E-00-53-01", kCameraIp, "ACM-1011");
        record.firmware = "4.12";
        const std::string attribute = c.attribute;
        if (attribute == "name") {
            record.name = c.value;
        } else if (attribute == "model") {
            record.model = c.value;
        } else if (attribute == "firmware") {
            record.firmware = c.value;
        } else if (attribute == "oem") {
            record.oem = c.value;
        } else if (attribute == "ip") {
            record.ipText = c.value;
        }
        detector.Add("m", record);
        TiXmlElement element("Detection");
        detector.AppendResults(element);

        ASSERT_EQ(log.Entries().size(), 1u) << log.Dump();
        EXPECT_EQ(log.Count(25, std::string("Vivotek: invalid character in xml attribute ") +
                                    c.attribute + " removed. \"" + c.written + "\"."),
                  1u)
            << log.Dump();
        EXPECT_EQ(element.FirstChildElement("Vivotek")->Attribute(c.attribute),
                  std::string(c.written));
        // The host must be able to parse what it is sent.
        const std::string printed = PrintXmlCompact(element);
        EXPECT_EQ(printed.find("&#x"), std::string::npos) << printed;
        for (unsigned char byte : printed) {
            EXPECT_FALSE(IsNonPrintable(byte)) << printed;
        }
        TiXmlDocument reparsed;
        EXPECT_TRUE(quillon::ParseXml(reparsed, printed)) << printed;
    }
}

// The element as the host gets it inside the detection document.
std::string AsHostDocument(const TiXmlElement& detection)
{
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    document.LinkEndChild(new TiXmlElement("Corvan"))->InsertEndChild(detection);
    return PrintXmlCompact(document);
}

// Camera texts keep only printable ASCII, stricter than XML 1.0; whatever a camera replies,
// the document stays well-formed.
TEST_F(DetectionDocumentTest, EveryCameraTextLeavesTheDocumentWellFormed)
{
    for (const qtest::XmlByteCase& c : qtest::XmlByteCases()) {
        for (const char* attribute : {"name", "model", "firmware", "oem", "ip"}) {
            SCOPED_TRACE(std::string(attribute) + " with " + c.title);
            log.Clear();
            TestDetector detector(owner, "Ganz");
            CameraRecord record = Camera("Lobby", "00-00-5E-00-53-01", kCameraIp, "M");
            const std::string bytes = "a" + c.bytes + "b";
            const std::string name = attribute;
            (name == "name"       ? record.name
             : name == "model"    ? record.model
             : name == "firmware" ? record.firmware
             : name == "oem"      ? record.oem
                                  : record.ipText) = bytes;
            detector.Add("m", record);
            TiXmlElement element("Detection");
            detector.AppendResults(element);

            EXPECT_EQ(element.FirstChildElement("Ganz")->Attribute(attribute), std::string("ab"));
            EXPECT_EQ(log.Count(25, "Ganz: invalid character in xml attribute " + name +
                                        " removed. \"ab\"."),
                      1u)
                << log.Dump();
            const std::string sent = AsHostDocument(element);
            EXPECT_TRUE(qtest::IsWellFormedXml(sent)) << sent;
        }
    }
}

// The adapter's MAC in the status element is the host's own text, not a camera's.
TEST_F(DetectionDocumentTest, TheStatusElementIsCarriedToo)
{
    PortEvents port(nullptr, "02-00-00-00-00-0\x01" "B", PortEvents::DetectorFactory());
    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("", "", ""));
    TiXmlNode* detection =
        document.LinkEndChild(new TiXmlElement("Corvan"))->LinkEndChild(new TiXmlElement("Detection"));
    port.AppendResults(*detection->ToElement());
    EXPECT_FALSE(quillon::IsCarriableDocument(document));
    ASSERT_TRUE(quillon::MakeCarriable(document));
    const std::string sent = PrintXmlCompact(document);
    EXPECT_TRUE(qtest::IsWellFormedXml(sent)) << sent;
    EXPECT_NE(sent.find("MAC=\"02-00-00-00-00-0B\""), std::string::npos) << sent;
    EXPECT_EQ(log.Count(25, "Adapter: invalid character in xml attribute MAC removed. "
                            "\"02-00-00-00-00-0B\"."),
              1u)
        << log.Dump();
}

TEST_F(DetectionDocumentTest, CleanTextIsNotLogged)
{
    TestDetector detector(owner, "Sony");
    TiXmlElement element("Camera");
    SetSanitizedAttribute(detector, element, "name", "Lobby 2 <east>");
    EXPECT_EQ(element.Attribute("name"), std::string("Lobby 2 <east>"));
    EXPECT_EQ(log.Entries().size(), 0u) << log.Dump();
}

TEST_F(DetectionDocumentTest, RewrittenAttributesKeepTheirPlace)
{
    TestDetector detector(owner, "UPnP");
    TiXmlElement element("Spectrel3");
    element.SetAttribute("Addressable", "1");
    WriteCameraAttributes(detector, Camera("Old", "00-00-5E-00-53-01", kCameraIp), element);
    CameraRecord update = Camera("New", "00-00-5E-00-53-02", quillon::ipaddress(192, 0, 2, 21), "M");
    update.firmware = "2";
    update.oem = "O";
    update.adapterIp = quillon::ipaddress(198, 51, 100, 1);
    WriteCameraAttributes(detector, update, element);
    EXPECT_EQ(PrintXmlCompact(element),
              "<Spectrel3 Addressable=\"1\" name=\"New\" mac=\"00-00-5E-00-53-02\" ip=\"192.0.2.21\" "
              "model=\"M\" firmware=\"2\" oem=\"O\" adapter=\"198.51.100.1\" />");
}

// A request waiting for verification hears of its camera once, under the normalised MAC and at
// the address of the record's bytes; the entry goes whether or not the request still exists.
TEST_F(DetectionDocumentTest, VerificationRequestsHearOfTheirCameras)
{
    auto waiting = std::make_shared<RecordingRequest>();
    auto untouched = std::make_shared<RecordingRequest>();
    owner.toVerify["00-1A-2B-3C-4D-5E"] = waiting;
    owner.toVerify["00-00-5E-00-53-09"] = untouched;
    {
        auto gone = std::make_shared<RecordingRequest>();
        owner.toVerify["00-00-5E-00-53-07"] = gone;
    }
    // A camera without an address is not seen.
    owner.toVerify["00-00-5E-00-53-08"] = untouched;

    TestDetector detector(owner, "Axis");
    CameraRecord seen = Camera("Lobby", "00:1a:2b:3c:4d:5e", kCameraIp);
    seen.ipText = "192.0.2.99";
    detector.Add("00:1a:2b:3c:4d:5e", seen);
    detector.Add("gone", Camera("Gone", "00-00-5e-00-53-07", kCameraIp));
    detector.Add("zero", Camera("Zero", "00-00-5E-00-53-08", kNoAddress));
    detector.AppendResults(detection);

    EXPECT_EQ(waiting->detectedAt, std::vector<std::string>{"192.0.2.20"});
    EXPECT_TRUE(untouched->detectedAt.empty());
    std::vector<std::string> left;
    for (const auto& entry : owner.toVerify) {
        left.push_back(entry.first);
    }
    EXPECT_EQ(left, (std::vector<std::string>{"00-00-5E-00-53-08", "00-00-5E-00-53-09"}));
    EXPECT_EQ(detector.results.count("00:1a:2b:3c:4d:5e"), 1u);

    detector.AppendResults(detection);
    EXPECT_EQ(waiting->detectedAt.size(), 1u);
}

TEST_F(DetectionDocumentTest, OnlyTheOnvifDetectorWorksOffItsQueue)
{
    struct Case {
        const char* detector;
        std::vector<std::string> processed;
        std::size_t written;
    };
    const Case cases[] = {
        {"ONVIF", {"first", "second"}, 2},
        {"UPnP", {}, 0},
        {"ACTi", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detector);
        TestDetector detector(owner, c.detector);
        CameraRecord first = Camera("A", "00-00-5E-00-53-01", kCameraIp);
        first.key = "first";
        CameraRecord second = Camera("B", "00-00-5E-00-53-02", kCameraIp);
        second.key = "second";
        detector.pending = {first, second};
        TiXmlElement element("Detection");
        detector.AppendResults(element);
        EXPECT_EQ(detector.processed, c.processed);
        EXPECT_TRUE(detector.pending.empty());
        EXPECT_EQ(detector.results.size(), c.written);
    }
}

// What UPnP and ONVIF add to a document in which vendor detectors already wrote cameras.
struct MergeCase {
    const char* what;
    std::vector<std::pair<std::string, CameraRecord>> written;
    const char* merging;
    const char* classified;
    CameraRecord record;
    std::string document;
};

const char* const kFamily =
    "<Spectrel3 Addressable=\"1\" name=\"Vendor\" mac=\"00-00-5E-00-53-02\" "
    "ip=\"192.0.2.20\" model=\"S3-200 rev B\" firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />";

std::vector<MergeCase> MergeCases()
{
    const CameraRecord family =
        Camera("Vendor", "00-00-5E-00-53-02", kCameraIp, "S3-200 rev B");
    const CameraRecord flex = Camera("Vendor", "00-00-5E-00-53-02", kCameraIp);
    CameraRecord upnp = Camera("Described", "00:00:5e:00:53:02", quillon::ipaddress(192, 0, 2, 21), "S3-200");
    upnp.firmware = "7.1";
    upnp.oem = "Spectrel";
    upnp.adapterIp = quillon::ipaddress(198, 51, 100, 1);
    upnp.key = "uuid";
    CameraRecord byModel = Camera("ByModel", "", kCameraIp, "S3-200");
    byModel.key = "uuid";
    CameraRecord otherMac = Camera("OtherMac", "00-00-5E-00-53-03", kCameraIp, "S3-200");
    otherMac.key = "uuid";
    CameraRecord bare = Camera("Bare", "", kCameraIp);
    bare.key = "uuid";
    CameraRecord onvif = Camera("Probe", "00-00-5E-00-53-05", kCameraIp);
    onvif.key = "uuid";
    CameraRecord branded = onvif;
    branded.oem = "Dahua";
    CameraRecord onvifMatching = onvif;
    onvifMatching.mac = "00:00:5e:00:53:02";
    const std::string upnpAttributes =
        " name=\"Described\" mac=\"00-00-5E-00-53-02\" ip=\"192.0.2.21\" model=\"S3-200\" "
        "firmware=\"7.1\" oem=\"Spectrel\" adapter=\"198.51.100.1\" />";
    const std::string probe = " name=\"Probe\" mac=\"00-00-5E-00-53-05\" ip=\"192.0.2.20\" model=\"\" "
                              "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />";
    return {
        {"UnclassifiedUpnpLeavesTheFamilyElementAlone",
         {{"Spectrel3", family}},
         "UPnP",
         "UPnP",
         upnp,
         std::string("<Detection>") + kFamily + "</Detection>"},
        {"ClassifiedUpnpRewritesEveryMatchingFamilyElement",
         {{"SpectrelFlex", flex}, {"Spectrel3", family}},
         "UPnP",
         "Spectrel3",
         upnp,
         "<Detection><SpectrelFlex Addressable=\"1\"" + upnpAttributes +
              "<Spectrel3 Addressable=\"1\"" + upnpAttributes + "</Detection>"},
        {"ModelDecidesWhenAMacIsMissing",
         {{"Spectrel3", family}},
         "UPnP",
         "UPnP",
         byModel,
         std::string("<Detection>") + kFamily + "</Detection>"},
        {"MacDecidesWhenBothHaveOne",
         {{"Spectrel3", family}},
         "UPnP",
         "UPnP",
         otherMac,
         std::string("<Detection>") + kFamily +
              "<UPnP name=\"OtherMac\" mac=\"00-00-5E-00-53-03\" ip=\"192.0.2.20\" model=\"S3-200\" "
              "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" /></Detection>"},
        {"NoMacAndNoModelNeverMatch",
         {{"SpectrelFlex", Camera("Blank", "", kCameraIp)}},
         "UPnP",
         "UPnP",
         bare,
         "<Detection><SpectrelFlex Addressable=\"1\" name=\"Blank\" mac=\"\" ip=\"192.0.2.20\" "
         "model=\"\" firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />"
         "<UPnP name=\"Bare\" mac=\"\" ip=\"192.0.2.20\" model=\"\" firmware=\"\" oem=\"\" "
         "adapter=\"192.0.2.1\" /></Detection>"},
        {"OnvifNotClassified", {}, "ONVIF", "ONVIF", onvif, "<Detection><ONVIF" + probe + "</Detection>"},
        {"OnvifClassifiedWithoutOem",
         {},
         "ONVIF",
         "Dahua",
         onvif,
         "<Detection><ONVIF" + probe + "<Dahua Addressable=\"1\"" + probe + "</Detection>"},
        {"OnvifClassifiedWithOem",
         {},
         "ONVIF",
         "Dahua",
         branded,
         "<Detection><Dahua Addressable=\"1\" name=\"Probe\" mac=\"00-00-5E-00-53-05\" ip=\"192.0.2.20\" "
         "model=\"\" firmware=\"\" oem=\"Dahua\" adapter=\"192.0.2.1\" /></Detection>"},
        {"OnvifMatchingAFamilyElementAddsOnlyItsOwnElement",
         {{"Spectrel3", family}},
         "ONVIF",
         "Dahua",
         onvifMatching,
         std::string("<Detection>") + kFamily +
              "<ONVIF name=\"Probe\" mac=\"00-00-5E-00-53-02\" ip=\"192.0.2.20\" model=\"\" "
              "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" /></Detection>"},
    };
}

TEST_F(DetectionDocumentTest, UpnpAndOnvifMergeIntoFamilyElements)
{
    for (const MergeCase& c : MergeCases()) {
        SCOPED_TRACE(c.what);
        TiXmlElement element("Detection");
        std::vector<std::unique_ptr<TestDetector>> vendors;
        for (const auto& written : c.written) {
            vendors.push_back(std::make_unique<TestDetector>(owner, written.first));
            vendors.back()->Add("m", written.second);
            vendors.back()->AppendResults(element);
        }
        TestDetector merging(owner, c.merging);
        merging.classified["uuid"] = c.classified;
        merging.Add("uuid", c.record);
        merging.AppendResults(element);
        EXPECT_EQ(PrintXmlCompact(element), c.document);
    }
}

// Several cameras of one merging detector: each sees the family elements as the cameras before
// it left them.
struct MergedCamera {
    const char* key;
    const char* classified;
    CameraRecord record;
};

struct SeveralMergeCase {
    const char* what;
    CameraRecord written;
    const char* merging;
    std::vector<MergedCamera> cameras;
    std::string document;
};

std::vector<SeveralMergeCase> SeveralMergeCases()
{
    CameraRecord branded = Camera("First", "00:00:5e:00:53:07", kCameraIp);
    branded.oem = "Brand";
    CameraRecord again = branded;
    again.name = "Again";
    const CameraRecord byModel = Camera("ByModel", "00:00:5e:00:53:02", kCameraIp, "S3-200");
    // Without a model, only its mac can find the element.
    const CameraRecord second = Camera("Second", "00:00:5e:00:53:02", kCameraIp);
    const CameraRecord shortMac = Camera("Short", "00:00:5e", kCameraIp);
    const CameraRecord fullMac = Camera("Full", "00:00:5e:00:53:02", kCameraIp);
    const std::string tail =
        " ip=\"192.0.2.20\" model=\"\" firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />";
    return {
        {"AFamilyElementWrittenInTheSameCallIsMatched",
         Camera("Other", "00-00-5E-00-53-09", kCameraIp),
         "ONVIF",
         {{"a", "Spectrel3", branded}, {"b", "Spectrel3", again}},
         "<Detection><Spectrel3 Addressable=\"1\" name=\"Other\" mac=\"00-00-5E-00-53-09\" "
         "ip=\"192.0.2.20\" model=\"\" firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" />"
         "<Spectrel3 Addressable=\"1\" name=\"First\" mac=\"00-00-5E-00-53-07\" ip=\"192.0.2.20\" "
         "model=\"\" firmware=\"\" oem=\"Brand\" adapter=\"192.0.2.1\" /></Detection>"},
        {"ARewrittenElementIsFoundUnderItsNewMac",
         Camera("Vendor", "", kCameraIp, "S3-200 rev B"),
         "UPnP",
         {{"a", "Spectrel3", byModel}, {"b", "Spectrel3", second}},
         "<Detection><Spectrel3 Addressable=\"1\" name=\"Second\" mac=\"00-00-5E-00-53-02\"" +
             tail + "</Detection>"},
        {"AShortMacMatchesInsideAFullOne",
         Camera("Vendor", "00-00-5E-00-53-02", kCameraIp),
         "UPnP",
         {{"a", "UPnP", shortMac}},
         "<Detection><Spectrel3 Addressable=\"1\" name=\"Vendor\" mac=\"00-00-5E-00-53-02\"" + tail + "</Detection>"},
        {"AFullMacMatchesInsideALongerOne",
         Camera("Vendor", "00-00-5E-00-53-02-0A-0B", kCameraIp),
         "UPnP",
         {{"a", "UPnP", fullMac}},
         "<Detection><Spectrel3 Addressable=\"1\" name=\"Vendor\" mac=\"00-00-5E-00-53-020A0B\"" +
             tail + "</Detection>"},
    };
}

TEST_F(DetectionDocumentTest, CamerasOfOneCallMergeWithWhatTheOnesBeforeWrote)
{
    for (const SeveralMergeCase& c : SeveralMergeCases()) {
        SCOPED_TRACE(c.what);
        TiXmlElement element("Detection");
        TestDetector vendor(owner, "Spectrel3");
        vendor.Add("m", c.written);
        vendor.AppendResults(element);
        TestDetector merging(owner, c.merging);
        for (const MergedCamera& camera : c.cameras) {
            merging.classified[camera.key] = camera.classified;
            CameraRecord record = camera.record;
            record.key = camera.key;
            merging.Add(camera.key, record);
        }
        merging.AppendResults(element);
        EXPECT_EQ(PrintXmlCompact(element), c.document);
    }
}

// The controller's refresh writes every detector's cameras, in the detectors' order.
TEST(PortEventsDetection, RefreshWritesTheDetectorsCameras)
{
    PortEvents port(nullptr, "02-00-00-00-00-0A", [](PortEvents& owner) {
        PortEvents::DetectorList list;
        list.push_back(std::make_shared<TestDetector>(owner, "ONVIF"));
        list.push_back(std::make_shared<TestDetector>(owner, "ACTi"));
        return list;
    });
    static_cast<TestDetector&>(*port.detectors[1]).Add("m", Camera("Lobby", "00-00-5E-00-53-01", kCameraIp));
    EXPECT_FALSE(port.RefreshResults());
    EXPECT_EQ(PrintXmlCompact(*port.detection),
              "<Detection><ACTi name=\"Lobby\" mac=\"00-00-5E-00-53-01\" ip=\"192.0.2.20\" model=\"\" "
              "firmware=\"\" oem=\"\" adapter=\"192.0.2.1\" /></Detection>");
    EXPECT_TRUE(port.RefreshResults());
}

}  // namespace
