// What ONVIF classification makes of ProbeMatches replies: the fields it takes and the driver
// it chooses, one row per reply.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detection/vendors/onvif_classification.h"

namespace {

// Of each pair, the SOAP 1.2, 2005/04 and 2004/08 namespaces are the ones the reader knows. The
// other three serve the rows showing that elements in a different namespace are passed over, even
// when their names and prefixes are the same.
const char kSoap12[] = "http://www.w3.org/2003/05/soap-envelope";
const char kSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kWsd2005[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery";
const char kWsd2009[] = "http://docs.oasis-open.org/ws-dd/ns/discovery/2009/01";
const char kWsa2004[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing";
const char kWsa2005[] = "http://www.w3.org/2005/08/addressing";

// The third group starts with 1, a time-based UUID, so its last twelve digits are taken as a MAC.
// kUuidMac is that node with hyphens and has to change with it.
const char kUuid[] = "5f5a69c2-e0ae-11e1-8000-000f7c010203";
const char kUuidMac[] = "00-0f-7c-01-02-03";
// Random: its node is a MAC all the same, which some rules take.
const char kRandomUuid[] = "2d4e7c11-90ab-4cde-8f01-00005e005301";

// One ProbeMatch; an empty prefix puts that namespace in the default namespace of the
// outermost element of it.
struct Reply {
    std::string soap = kSoap12;
    std::string soapPrefix = "s";
    std::string wsd = kWsd2005;
    std::string wsdPrefix = "d";
    // Used only for EndpointReference and Address, so a namespace the reader does not know costs
    // the key and the MAC while the name and model are still read.
    std::string wsa = kWsa2004;
    std::string wsaPrefix = "a";
    std::string address = std::string("urn:uuid:") + kUuid;
    std::string types = "dn:NetworkVideoTransmitter tds:Device";
    // False leaves the Types element out altogether, which is not the same reply as one with an
    // empty Types.
    bool withTypes = true;
    std::string scopes;
    // How many times the same match is repeated, with the same address and scopes each time.
    int probeMatches = 1;
};

// With an empty prefix there must be no colon either, as ":Envelope" would not be a valid name.
std::string Qualified(const std::string& prefix, const char* local)
{
    return prefix.empty() ? local : prefix + ":" + local;
}

// Begins with a blank, so that it can be put straight behind an element's name.
std::string Declaration(const std::string& prefix, const std::string& uri)
{
    return (prefix.empty() ? std::string(" xmlns=\"") : " xmlns:" + prefix + "=\"") + uri + "\"";
}

// Writes the values as they are, without escaping, so a row's text has to be valid inside XML. The
// dn and tds prefixes are bound on the envelope for use in Types; any other prefix a row writes
// there is unbound.
std::string Text(const Reply& r)
{
    const std::string envelope = Qualified(r.soapPrefix, "Envelope");
    const std::string body = Qualified(r.soapPrefix, "Body");
    const std::string matches = Qualified(r.wsdPrefix, "ProbeMatches");
    auto wsd = [&](const char* local) { return Qualified(r.wsdPrefix, local); };
    auto wsa = [&](const char* local) { return Qualified(r.wsaPrefix, local); };
    // Each namespace is declared on the outermost element that uses it. With all three prefixes
    // empty, ProbeMatches therefore replaces the envelope's default namespace, and
    // EndpointReference replaces that one only up to its own end tag, so Types and Scopes are back
    // in the discovery namespace.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + envelope +
                       Declaration(r.soapPrefix, r.soap) +
                       " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
                       " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">" +
                       "<" + Qualified(r.soapPrefix, "Header") + "/><" + body + "><" + matches +
                       Declaration(r.wsdPrefix, r.wsd) + ">";
    for (int i = 0; i < r.probeMatches; ++i) {
        text += "<" + wsd("ProbeMatch") + "><" + wsa("EndpointReference") +
                Declaration(r.wsaPrefix, r.wsa) + "><" + wsa("Address") + ">" + r.address +
                "</" + wsa("Address") + "></" + wsa("EndpointReference") + ">";
        if (r.withTypes) {
            text += "<" + wsd("Types") + ">" + r.types + "</" + wsd("Types") + ">";
        }
        text += "<" + wsd("Scopes") + ">" + r.scopes + "</" + wsd("Scopes") + "><" +
                wsd("XAddrs") + ">http://192.0.2.10/onvif/device_service</" + wsd("XAddrs") +
                "><" + wsd("MetadataVersion") + ">1</" + wsd("MetadataVersion") + "></" +
                wsd("ProbeMatch") + ">";
    }
    return text + "</" + matches + "></" + body + "></" + envelope + ">";
}

// Scopes are separated by blanks, so a blank in a name has to be written as %20. A row may also
// put a real blank and another scope into the name on purpose, which yields a second name scope.
std::string Scopes(const std::string& name, const std::string& hardware)
{
    return "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/" + name +
           " onvif://www.onvif.org/hardware/" + hardware +
           " onvif://www.onvif.org/location/country/nowhere";
}

Reply Camera(const std::string& name, const std::string& hardware)
{
    Reply r;
    r.scopes = Scopes(name, hardware);
    return r;
}

template <typename Change>
Reply With(Reply r, Change change)
{
    // The reply came in by value, so the change touches only this copy and one base reply can
    // serve many rows.
    change(r);
    return r;
}

// The defaults describe a reply with the standard address that no driver rule picked: key and MAC
// come from kUuid, and the plugin id is the one the test puts into the record beforehand.
struct Expected {
    bool filed = true;
    std::string name;
    std::string model;
    std::string key = kUuid;
    std::string mac = kUuidMac;
    std::string oem;
    uint32_t pluginId = 0x1a0000;
    // Empty for an empty pair.
    std::string pluginName;
};

// Plugin and OEM are given separately because a rule may set one without the other: the BOSCH row
// sets the OEM and keeps 0x1a0000 with no plugin name, while the plain Dahua row sets the plugin
// and leaves the OEM empty.
Expected Filed(const std::string& name, const std::string& model, uint32_t pluginId = 0x1a0000,
               const std::string& pluginName = "", const std::string& oem = "")
{
    Expected e;
    e.name = name;
    e.model = model;
    e.pluginId = pluginId;
    e.pluginName = pluginName;
    e.oem = oem;
    return e;
}

// The other fields keep their defaults, which does no harm because the test compares nothing more
// once a reply is dropped.
Expected Dropped()
{
    Expected e;
    e.filed = false;
    return e;
}

// For rows whose address is not the standard one. The two are separate since a key may come
// without a MAC, as with "camera-7" or a random UUID.
Expected WithMac(Expected e, const std::string& key, const std::string& mac)
{
    e.key = key;
    e.mac = mac;
    return e;
}

// The reply is kept as finished text, so a row can cut it short, add a NUL byte or use text that
// is no XML at all.
struct ClassificationCase {
    const char* what;
    std::string reply;
    Expected expected;
};

// The numbers in the texts are the order in which the rules are tried, and a rule can end the
// search without choosing a driver. The shared model named "Dahua%20Spectrel" stops at rule 1 and
// never gets the Dahua plugin of rule 2. "Spectrel%20Standard" with SPC100-D stops at rule 11,
// while the same model with "Indoor" in the name goes on and gets 0x340000.
std::vector<ClassificationCase> Cases()
{
    // Longer than the 1024 bytes read of the scopes, so the limit falls inside this name.
    const std::string longName(1100, 'n');
    // In the row on the first 128 bytes of the address, 120 letters leave room for 8 more
    // characters: "urn:uuid" is kept and the colon behind it is lost. With no "uuid:" to be found,
    // the whole cut text becomes the key and there is no MAC. In rules 3 and 5 the random UUID
    // gives a MAC after all, since those rules take the node whatever the UUID's version.
    return {
        // ---- The envelope, in the namespaces and prefixes cameras use.
        {"SOAP 1.2, WS-Discovery 2005/04, WS-Addressing 2004/08", Text(Camera("Lobby", "IPC-100")),
         Filed("Lobby", "IPC-100")},
        {"other prefixes",
         Text(With(Camera("Lobby", "IPC-100"),
                   [](Reply& r) {
                       // Only the prefixes change and the namespaces stay, so the reply has to
                       // read the same: elements are recognised by namespace, not by prefix.
                       r.soapPrefix = "SOAP-ENV";
                       r.wsdPrefix = "wsdd";
                       r.wsaPrefix = "wsa5";
                   })),
         Filed("Lobby", "IPC-100")},
        {"default namespaces",
         Text(With(Camera("Lobby", "IPC-100"),
                   [](Reply& r) {
                       // Empty prefixes make all three namespaces default ones, each hiding the
                       // one around it.
                       r.soapPrefix = "";
                       r.wsdPrefix = "";
                       r.wsaPrefix = "";
                       r.types = "dn:NetworkVideoTransmitter";
                   })),
         Filed("Lobby", "IPC-100")},
        {"SOAP 1.1 is not read", Text(With(Camera("Lobby", "IPC-100"),
                                           [](Reply& r) { r.soap = kSoap11; })),
         WithMac(Filed("", ""), "", "")},
        {"WS-Discovery 2009/01 is not read", Text(With(Camera("Lobby", "IPC-100"),
                                                       [](Reply& r) { r.wsd = kWsd2009; })),
         WithMac(Filed("", ""), "", "")},
        {"WS-Addressing 2005/08 gives no key", Text(With(Camera("Lobby", "IPC-100"),
                                                         [](Reply& r) { r.wsa = kWsa2005; })),
         WithMac(Filed("Lobby", "IPC-100"), "", "")},

        // ---- Scopes.
        {"two name scopes and a hardware scope",
         Text(With(Reply(),
                   [](Reply& r) {
                       // The names are joined by a blank in the order they come, although a
                       // hardware scope stands between them.
                       r.scopes = "onvif://www.onvif.org/name/A onvif://www.onvif.org/hardware/C "
                                  "onvif://www.onvif.org/name/B";
                   })),
         Filed("A B", "C")},
        {"hardware without a name",
         Text(With(Reply(), [](Reply& r) { r.scopes = "onvif://www.onvif.org/hardware/C"; })),
         Filed("", "C")},
        {"percent-escapes are kept", Text(Camera("Front%20Door%2C%20West", "IPC%2F100")),
         Filed("Front%20Door%2C%20West", "IPC%2F100")},
        {"the prefixes are case-sensitive",
         Text(With(Reply(),
                   [](Reply& r) {
                       // One scope differs in the path, the other in the host, and either
                       // difference is enough for it not to be taken.
                       r.scopes = "onvif://www.onvif.org/Name/A onvif://www.ONVIF.org/hardware/C";
                   })),
         Filed("", "")},
        {"a name scope past 1024 bytes is not seen",
         Text(With(Reply(),
                   [&](Reply& r) {
                       // The scope's prefix takes 27 of the 1024 bytes, which leaves 997 letters
                       // of the name; the second name starts past the limit and is not seen.
                       r.scopes = "onvif://www.onvif.org/name/" + longName +
                                  " onvif://www.onvif.org/name/late";
                   })),
         Filed(longName.substr(0, 1024 - 27), "")},
        {"two ProbeMatch elements: both names, the last key",
         Text(With(Camera("Dome", "IPC-100"), [](Reply& r) { r.probeMatches = 2; })),
         Filed("Dome Dome", "IPC-100")},

        // ---- The endpoint address.
        {"an address without uuid: is the key as it stands",
         Text(With(Camera("Lobby", "IPC-100"), [](Reply& r) { r.address = "camera-7"; })),
         WithMac(Filed("Lobby", "IPC-100"), "camera-7", "")},
        {"only the address's first 128 bytes are read",
         Text(With(Camera("Lobby", "IPC-100"),
                   [](Reply& r) { r.address = std::string(120, 'x') + "urn:uuid:abc"; })),
         WithMac(Filed("Lobby", "IPC-100"), std::string(120, 'x') + "urn:uuid", "")},
        {"a random UUID gives no MAC",
         Text(With(Camera("Lobby", "IPC-100"),
                   [](Reply& r) { r.address = std::string("urn:uuid:") + kRandomUuid; })),
         WithMac(Filed("Lobby", "IPC-100"), kRandomUuid, "")},

        // ---- What is dropped.
        {"a printer's types", Text(With(Camera("Printer", "LaserJet"),
                                        [](Reply& r) {
                                            // wsdp:Device ends in the same word as tds:Device,
                                            // which is accepted on its own in a later row, so the
                                            // word Device behind just any prefix does not make a
                                            // camera.
                                            r.types = "wprt:PrintDeviceType wsdp:Device";
                                        })),
         Dropped()},
        {"no types at all is a camera", Text(With(Camera("Lobby", "IPC-100"),
                                                  [](Reply& r) { r.withTypes = false; })),
         Filed("Lobby", "IPC-100")},
        {"a video transmitter under an unbound prefix",
         Text(With(Camera("Lobby", "IPC-100"),
                   [](Reply& r) { r.types = "tdn:NetworkVideoTransmitter"; })),
         Filed("Lobby", "IPC-100")},
        {"an ONVIF device type alone", Text(With(Camera("Lobby", "IPC-100"),
                                                 [](Reply& r) { r.types = "tds:Device"; })),
         Filed("Lobby", "IPC-100")},
        {"a reply that ends in a NUL byte", Text(Camera("Lobby", "IPC-100")) + '\0', Dropped()},
        {"a truncated reply", Text(Camera("Lobby", "IPC-100")).substr(0, 200), Dropped()},
        {"an empty reply", "", Dropped()},
        {"a reply that is not XML", "HTTP/1.1 200 OK\r\n\r\n", Dropped()},

        // ---- The rules, in their order.
        {"1: the shared model with the OEM's name", Text(Camera("CP_PLUS%20Dome", "SPC4431-S2")),
         Filed("CP_PLUS%20Dome", "SPC4431-S2", 0x490000, "Dahua", "CP Plus")},
        {"1: the shared model under any other name", Text(Camera("Dahua%20Spectrel", "spc4431-s2")),
         Filed("Dahua%20Spectrel", "spc4431-s2")},
        {"2: the OEM by name", Text(Camera("Dahua%20IPC", "IPC-100")),
         Filed("Dahua%20IPC", "IPC-100", 0x490000, "Dahua")},
        {"2: the name in lower case is no OEM", Text(Camera("dahua%20IPC", "IPC-100")),
         Filed("dahua%20IPC", "IPC-100")},
        {"2: STORM", Text(Camera("Dahua-STORM", "IPC-100")),
         Filed("Dahua-STORM", "IPC-100", 0x490000, "Dahua", "STORM")},
        {"2: Riva Flex", Text(Camera("VidicoreGmbH", "IPC-100")),
         Filed("VidicoreGmbH", "IPC-100", 0x490000, "Dahua", "Riva Flex")},
        {"2: CP Plus", Text(Camera("CPPlus", "IPC-100")),
         Filed("CPPlus", "IPC-100", 0x490000, "Dahua", "CP Plus")},
        {"3: multi-sensor, the MAC from the node",
         Text(With(Camera("Quad", "SMV204M-X"),
                   [](Reply& r) { r.address = std::string("urn:uuid:") + kRandomUuid; })),
         WithMac(Filed("Quad", "SMV204M-X", 0x5a0000, "SpectrelMulti", "Spectrel Multisensor"),
                 kRandomUuid, "00-00-5e-00-53-01")},
        {"3: the seventh character must be m", Text(Camera("Quad", "SMV204X")),
         Filed("Quad", "SMV204X")},
        {"4: a family model word", Text(Camera("Dome", "SPC2040-M")),
         Filed("Dome", "SPC2040-M", 0x460000, "Spectrel3")},
        {"4: a marked prefix with two digits", Text(Camera("Dome", "SFD12")),
         Filed("Dome", "SFD12", 0x460000, "Spectrel3")},
        {"4: only the first fragment found counts", Text(Camera("Dome", "xsfdab-sxh")),
         Filed("Dome", "xsfdab-sxh")},
        {"5: the marked fragment ends in 4, the MAC from the node",
         Text(With(Camera("Dome", "SXQ-24"),
                   [](Reply& r) { r.address = std::string("urn:uuid:") + kRandomUuid; })),
         WithMac(Filed("Dome", "SXQ-24", 0x460000, "Spectrel3"), kRandomUuid,
                 "00-00-5e-00-53-01")},
        {"5: the marked fragment not ending in 4", Text(Camera("Dome", "SXQ-25")),
         Filed("Dome", "SXQ-25")},
        {"6: a model left to another detector", Text(Camera("Spectrel%20Pro", "TVX10-A")),
         Dropped()},
        {"7: flex by name", Text(Camera("Spectrel%20Flex%20Dome", "IPC-100")),
         Filed("Spectrel%20Flex%20Dome", "IPC-100", 0x450000, "SpectrelFlex")},
        {"7: flex by name from the parent brand",
         Text(Camera("Spectrel%20Flex%20Kolm%20Security%20Products", "IPC-100")),
         Filed("Spectrel%20Flex%20Kolm%20Security%20Products", "IPC-100", 0x460000, "Spectrel3")},
        {"8: a flex model", Text(Camera("Dome", "sfx-420-b")),
         Filed("Dome", "sfx-420-b", 0x450000, "SpectrelFlex")},
        {"8: the extra flex model", Text(Camera("Dome", "SFX-210-W2")),
         Filed("Dome", "SFX-210-W2", 0x450000, "SpectrelFlex")},
        {"9: a family word in the name", Text(Camera("Optra%205", "IPC-100")),
         Filed("Optra%205", "IPC-100", 0x460000, "Spectrel3")},
        {"9: pro standard goes to the brand rules past 10 and 11",
         Text(Camera("Spectrel%20Pro%20Standard%20SEssentials", "SPC100-D")),
         Filed("Spectrel%20Pro%20Standard%20SEssentials", "SPC100-D", 0x340000, "Spectrel")},
        {"9: pro standard with no brand rule holding",
         Text(Camera("Spectrel%20Pro%20Standard%20SEssentials", "IPC-100")),
         Filed("Spectrel%20Pro%20Standard%20SEssentials", "IPC-100")},
        {"10: essentials by name", Text(Camera("SEssentials%204", "IPC-100")),
         Filed("SEssentials%204", "IPC-100", 0x490000, "Dahua", "Spectrel Essentials")},
        {"10: essentials by model", Text(Camera("Dome", "Spectrel-Essentials-2")),
         Filed("Dome", "Spectrel-Essentials-2", 0x490000, "Dahua", "Spectrel Essentials")},
        {"11: standard ends classification", Text(Camera("Spectrel%20Standard", "SPC100-D")),
         Filed("Spectrel%20Standard", "SPC100-D")},
        // The blank joins two name scopes.
        {"11: standard indoor goes on",
         Text(Camera("Spectrel_Standard onvif://www.onvif.org/name/Indoor", "SPC100-D")),
         Filed("Spectrel_Standard Indoor", "SPC100-D", 0x340000, "Spectrel")},
        {"12: bosch", Text(Camera("BOSCH%20Dinion", "SPC100-D")),
         Filed("BOSCH%20Dinion", "SPC100-D", 0x1a0000, "", "BOSCH")},
        {"13: an Arecont model", Text(Camera("Mega", "AV2756DN")),
         Filed("Mega", "AV2756DN", 0x1a0000, "", "AVCostar-Contera")},
        {"14: a legacy model", Text(Camera("Dome", "SPC300LT-X")),
         Filed("Dome", "SPC300LT-X", 0x340000, "Spectrel")},
        {"no rule", Text(Camera("Lobby", "IPC-100")), Filed("Lobby", "IPC-100")},
    };
}

// One reader for every row, as a detector keeps one: nothing of a reply stays for the next.
TEST(OnvifClassification, OneRowPerReply)
{
    ProbeMatchReader reader;
    for (const ClassificationCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        CameraRecord record;
        // The starting value that a reply without a matching rule has to leave alone; the default
        // in Expected is the same number.
        record.pluginId = 0x1a0000;
        record.rawText = c.reply;
        const std::optional<OnvifPluginChoice> choice = ClassifyOnvifCamera(record, reader);
        // Ends the test at the first row that is wrongly filed or dropped, and shows the reply
        // that caused it.
        ASSERT_EQ(choice.has_value(), c.expected.filed) << c.reply;
        if (!choice) {
            continue;
        }
        EXPECT_EQ(record.name, c.expected.name);
        EXPECT_EQ(record.model, c.expected.model);
        EXPECT_EQ(record.key, c.expected.key);
        EXPECT_EQ(record.mac, c.expected.mac);
        EXPECT_EQ(record.oem, c.expected.oem);
        EXPECT_EQ(record.pluginId, c.expected.pluginId);
        // None of the replies carries a firmware version, so none may appear.
        EXPECT_EQ(record.firmware, "");
        EXPECT_EQ(choice->second, c.expected.pluginName);
        // The choice is a pair of camera key and plugin name. Without a plugin name the key has to
        // be empty too, even though the record itself has one.
        EXPECT_EQ(choice->first, c.expected.pluginName.empty() ? "" : c.expected.key);
    }
}

// Puts the byte order mark FF FE in front and a zero byte after each character. That is correct
// UTF-16 for ASCII text only, which is all the callers pass.
std::string Utf16Le(const std::string& text)
{
    std::string wide = "\xff\xfe";
    for (const char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

// A reply that declares a document type is refused where the declaration begins, before its
// subset is read, so nothing an entity stands for is ever expanded; a reply without one reads
// as before, with the same reader.
TEST(OnvifClassification, ADocumentTypeIsRefusedBeforeAnythingIsExpanded)
{
    const std::string reply = Text(Camera("Lobby", "IPC-100"));
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // A document type has to stand between the XML declaration and the root element, so the reply
    // is taken apart here and put together again with one in between.
    const std::string body = reply.substr(declaration.size());
    // Makes sure that Text() still begins with exactly this declaration; otherwise the cut above
    // would fall in the wrong place and the cases would fail to parse for another reason.
    ASSERT_EQ(reply.compare(0, declaration.size(), declaration), 0);
    // Each level ten times the one before: 7.5 MB from a few hundred bytes, which Expat's own
    // amplification guard lets through.
    std::string nested = "<!DOCTYPE s:Envelope [<!ENTITY a0 \"" + std::string(75, 'a') + "\">";
    for (int level = 1; level <= 5; ++level) {
        // Level 1 is ten times &a0;, level 2 ten times &a1;, and so on, so &a5; stands for 75
        // bytes times 100,000.
        const std::string previous = "&a" + std::to_string(level - 1) + ";";
        std::string ten;
        for (int i = 0; i < 10; ++i) {
            ten += previous;
        }
        nested += "<!ENTITY a" + std::to_string(level) + " \"" + ten + "\">";
    }
    nested += "]>";
    std::string expanding = body;
    // Replaces the ten characters "name/Lobby" in the scopes, so that reading the name would mean
    // expanding the entity.
    expanding.replace(expanding.find("name/Lobby"), 10, "name/&a5;");
    // Takes the closing "]>" off, adds one more level and closes the subset again. &a6; stands for
    // 75 MB.
    const std::string deeper = nested.substr(0, nested.size() - 2) +
                               "<!ENTITY a6 \"&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;\">]>";
    std::string overGuard = body;
    overGuard.replace(overGuard.find("name/Lobby"), 10, "name/&a6;");

    // The rows that end in the plain body use no entity there, so it is the document type itself
    // that gets them refused, not something in the reply. The broken subset would be a syntax
    // error if it were read; that it is reported as a refused document type shows that reading
    // stopped before it.
    const struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"nested entities in the internal subset", declaration + nested + expanding},
        {"nested entities past Expat's own guard", declaration + deeper + overGuard},
        {"nested entities without an XML declaration", nested + expanding},
        {"an external subset", declaration + "<!DOCTYPE s:Envelope SYSTEM "
                                             "\"http://192.0.2.99/envelope.dtd\">" + body},
        {"a public external subset", "<!DOCTYPE s:Envelope PUBLIC \"-//Lobby//DTD Envelope//EN\" "
                                     "\"http://192.0.2.99/envelope.dtd\">" + body},
        {"a name alone", declaration + "<!DOCTYPE s:Envelope>" + body},
        {"an empty internal subset", declaration + "<!DOCTYPE s:Envelope []>" + body},
        {"a parameter entity", declaration + "<!DOCTYPE s:Envelope [<!ENTITY % p \"<!ENTITY e "
                                             "'x'>\"> %p;]>" + body},
        {"a subset that is never read, broken as it is",
         declaration + "<!DOCTYPE s:Envelope [<!ENTITY a \"&b;\"> <<<" + body},
        {"after leading blanks", " \r\n\t" + nested + expanding},
        {"after a UTF-8 byte order mark", "\xef\xbb\xbf" + declaration + nested + expanding},
        {"after a comment and a processing instruction",
         declaration + "<!-- lobby --><?camera x?>" + nested + expanding},
        {"in UTF-16 after its byte order mark",
         Utf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + nested + expanding)},
    };
    // Shared by all the cases, so both the refusal and the recovery after it are tested on a
    // reader that has been used before.
    ProbeMatchReader reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(reader.Parse(c.reply.data(), c.reply.size()).has_value());
        EXPECT_TRUE(reader.RefusedDocumentType());
        CameraRecord record;
        record.rawText = c.reply;
        // The classifier has to drop the reply too and leave the reader's flag set, so that its
        // caller can still tell why.
        EXPECT_FALSE(ClassifyOnvifCamera(record, reader).has_value());
        EXPECT_TRUE(reader.RefusedDocumentType());
        // The function that takes no reader has to refuse the same replies.
        EXPECT_FALSE(ParseProbeMatch(c.reply.data(), c.reply.size()).has_value());

        // An ordinary reply after each refusal shows that the reader is usable again and that its
        // flag is cleared. Without this step a flag stuck at true would pass in every later case.
        const std::optional<ProbeMatchInfo> after = reader.Parse(reply.data(), reply.size());
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->name, "Lobby");
        EXPECT_FALSE(reader.RefusedDocumentType());
    }
    // Not well-formed is no document type, nor is an entity that nothing declared.
    for (const std::string& other :
         {reply.substr(0, 200), std::string("<!DOCTYPE"), declaration + "<!-- x" + body,
          body.substr(0, body.find("Lobby")) + "&a5;" + body.substr(body.find("Lobby") + 5)}) {
        SCOPED_TRACE(other);
        // These fail as well, but with the flag down, which keeps a broken reply apart from a
        // refused one. The bare "<!DOCTYPE" breaks off before it declares anything, and &a5; is
        // only an unknown name here.
        EXPECT_FALSE(reader.Parse(other.data(), other.size()).has_value());
        EXPECT_FALSE(reader.RefusedDocumentType());
    }
    // The same reply in UTF-16 without a document type reads.
    const std::string wide = Utf16Le(body);
    EXPECT_TRUE(reader.Parse(wide.data(), wide.size()).has_value());
}

// Each lower-cases its own copy; none holds for an empty model.
TEST(OnvifClassification, ModelPredicates)
{
    // The shared model has to match as a whole, whatever its case; one blank after it is already
    // too much.
    EXPECT_TRUE(IsSharedOemModel("SPC4431-S2"));
    EXPECT_FALSE(IsSharedOemModel("SPC4431-S2 "));
    // Digits alone are not enough behind AV: letters have to follow them, as in AV20576RSIR.
    EXPECT_TRUE(IsArecontModel("AV20576RSIR"));
    EXPECT_FALSE(IsArecontModel("AV20576"));
    // The m has to be the seventh character, which it is not in "smh12m". The length is limited
    // too: "SMP123M4567890" has 14 characters and holds, while the next one has 15 and does not.
    EXPECT_TRUE(IsMultisensorModel("smh123m"));
    EXPECT_TRUE(IsMultisensorModel("SMP123M4567890"));
    EXPECT_FALSE(IsMultisensorModel("SMP123M45678901"));
    EXPECT_FALSE(IsMultisensorModel("smh12m"));
    // The flex model may stand anywhere in the text, but it needs the part after the second
    // hyphen.
    EXPECT_TRUE(IsFlexModel("cam SFX-420-D rev2"));
    EXPECT_FALSE(IsFlexModel("SFX-420"));
    // The list deduces one function pointer type, so the four predicates have to keep the same
    // signature.
    for (auto predicate : {IsSharedOemModel, IsArecontModel, IsMultisensorModel, IsFlexModel}) {
        EXPECT_FALSE(predicate(""));
    }
}

}  // namespace
