// The UPnP detector: its reading of SSDP answers, and whole scans against a simulated SSDP
// responder and scripted web servers on the test network, on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <tinyxml.h>
#include <unistd.h>
#include <vector>

#include "detection/vendors/detect_upnp.h"
#include "detection_test_support.h"
#include "plugin/clock.h"
#include "plugin/host_messages.h"
#include "support/camera_simulator.h"
#include "support/log_recorder.h"
#include "support/netns.h"
#include "support/scripted_http_peer.h"
#include "support/temp_dir.h"

namespace {

using quillon::ipaddress;

// The two ends of the default link. MakeNetwork's default arguments spell the same addresses as
// text with a /24, so a change here has to be made there too. The sender address matters in these
// tests: an answer whose LOCATION names a host other than its sender is refused.
const ipaddress kServer(192, 0, 2, 1);
const ipaddress kCamera(192, 0, 2, 10);
// The last twelve digits are the hardware address in kUuidMac. A record filed from the answer
// alone shows it with dashes, as 00-00-5e-00-53-01; a record from a description without a MAC
// element shows the bare digits, 00005e005301.
const char kUuid[] = "2f402f80-da50-11e1-9b23-00005e005301";
const char kUuidMac[] = "00-00-5e-00-53-01";

// Milliseconds as the detector sees them. Time moves when a test adds to this and at no other
// moment, so a ten-second limit is reached at once and can be met to the exact tick. Atomic,
// because code on another thread may read it.
std::atomic<uint32_t> fakeNow{0};
uint32_t FakeTicks()
{
    return fakeNow.load();
}

// ---- SSDP answers, without a network.

struct AnswerCase {
    const char* what;
    // Handed to the parser as it stands. Several cases leave out the status line or the closing
    // blank line, which the parser must not depend on.
    std::string datagram;
    SsdpAnswer expected;
};

// The expectation for an answer with a usable URL: both flags are set together. The path comes
// without its leading slash, since DescriptionRequest puts that back.
SsdpAnswer Answer(const char* uuid, const char* host, long port, const char* path)
{
    SsdpAnswer answer;
    answer.uuid = uuid;
    answer.hasLocation = true;
    answer.hasUrl = true;
    answer.host = host;
    answer.port = port;
    answer.path = path;
    return answer;
}

// Host, port and path keep the values a new SsdpAnswer has. The test compares them as well, so a
// parser that leaves half-read pieces behind when there is no URL fails.
SsdpAnswer Unlocated(const char* uuid, bool hasLocation)
{
    SsdpAnswer answer;
    answer.uuid = uuid;
    answer.hasLocation = hasLocation;
    return answer;
}

std::vector<AnswerCase> AnswerCases()
{
    const std::string uuid36 = kUuid;
    // What 60000 letters must be cut to. The root-device marker lies far behind the cut in that
    // case, so the length has to be bounded by itself and not by the marker being found.
    const std::string longId(128, 'a');
    // The port is read leniently and not judged here: " +81" gives 81, "x" gives 0, -5 stays -5,
    // and a number too large for a long gives LONG_MAX. The range check comes when the connection
    // is opened. The id keeps its trailing blank when no marker ends it, as in "abc-DEF ", and
    // loses its prefix when it is a basic-device id: Upnp-BasicDevice-1_0-AB12 becomes 1_0-AB12.
    return {
        {"address, port and path",
         "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.20:49152/rootDesc.xml\r\n"
         "USN: uuid:" + uuid36 + "::upnp:rootdevice\r\n\r\n",
         Answer(kUuid, "192.168.1.20", 49152, "rootDesc.xml")},
        {"header and prefix in other cases, no port",
         "HTTP/1.1 200 OK\r\nLocation: HTTP://10.0.0.5/upnp/desc.xml\r\n\r\n",
         Answer("", "10.0.0.5", 80, "upnp/desc.xml")},
        {"port without a path", "Location: http://10.0.0.5:8080\r\n",
         Answer("", "10.0.0.5", 8080, "")},
        {"basic-device marker", "USN: uuid:Upnp-BasicDevice-1_0-AB12::upnp:rootdevice\r\n"
                                "LOCATION: http://10.0.0.5/\r\n",
         Answer("1_0-AB12", "10.0.0.5", 80, "")},
        {"USN without the root-device marker", "USN: uuid:abc-DEF \r\nLOCATION: http://h/\r\n",
         Answer("abc-DEF ", "h", 80, "")},
        {"root-device marker before the uuid",
         "USN: ::upnp:rootdevice uuid:abc::upnp:rootdevice\r\nLOCATION: http://h/\r\n",
         Answer("abc", "h", 80, "")},
        {"root-device marker only before the uuid",
         "USN: ::upnp:rootdevice uuid:abc\r\nLOCATION: http://h/\r\n",
         Answer("abc", "h", 80, "")},
        {"first uuid line counts", "USN: uuid:first\nUSN: uuid:second\nLOCATION: http://h/\n",
         Answer("first", "h", 80, "")},
        {"LF alone ends a line; a CR inside stays",
         "LOCATION: http://h/a\rb\nUSN: uuid:x\r\n", Answer("x", "h", 80, "a\rb")},
        {"port text with blanks and a sign", "LOCATION: http://h: +81/x\r\n",
         Answer("", "h", 81, "x")},
        {"port without digits", "LOCATION: http://h:x/\r\n", Answer("", "h", 0, "")},
        {"port beyond any range", "LOCATION: http://h:99999999999999999999999/\r\n",
         Answer("", "h", LONG_MAX, "")},
        {"negative port", "LOCATION: http://h:-5/\r\n", Answer("", "h", -5, "")},
        {"no LOCATION", "USN: uuid:abc\r\n", Unlocated("abc", false)},
        {"LOCATION without http://", "USN: uuid:abc\r\nLOCATION: ftp://h/\r\n",
         Unlocated("abc", true)},
        {"http:// before the header word does not count",
         "X: http://h/ LOCATION: none\r\n", Unlocated("", true)},
        {"empty host", "LOCATION: http:///x\r\n", Answer("", "", 80, "x")},
        {"nothing", "", Unlocated("", false)},
        {"a 60-KB id is cut at 128 bytes",
         "USN: uuid:" + std::string(60000, 'a') + "::upnp:rootdevice\r\nLOCATION: http://h/\r\n",
         Answer(longId.c_str(), "h", 80, "")},
    };
}

TEST(UpnpAnswer, NamesTheDeviceAndItsDescription)
{
    for (const AnswerCase& c : AnswerCases()) {
        SCOPED_TRACE(c.what);
        const SsdpAnswer answer = DetectUPnP::ParseSsdpAnswer(c.datagram);
        // EXPECT rather than ASSERT, so one wrong field does not hide the others or the cases
        // after it; the trace above tells which case it was.
        EXPECT_EQ(answer.uuid, c.expected.uuid);
        EXPECT_EQ(answer.hasLocation, c.expected.hasLocation);
        EXPECT_EQ(answer.hasUrl, c.expected.hasUrl);
        EXPECT_EQ(answer.host, c.expected.host);
        EXPECT_EQ(answer.port, c.expected.port);
        EXPECT_EQ(answer.path, c.expected.path);
    }
}

TEST(UpnpAnswer, TheRequestAsksForThePathOnly)
{
    // The Host header carries no port, whatever port the connection uses; the scan against port
    // 8080 further down expects the same text. An empty path must still give "GET /", as a request
    // line without a path would be malformed.
    EXPECT_EQ(DetectUPnP::DescriptionRequest("rootDesc.xml", "192.168.1.20"),
              "GET /rootDesc.xml HTTP/1.0\r\nHost: 192.168.1.20\r\n\r\n");
    EXPECT_EQ(DetectUPnP::DescriptionRequest("", "10.0.0.5"),
              "GET / HTTP/1.0\r\nHost: 10.0.0.5\r\n\r\n");
}

TEST(UpnpNameFor, IsTheDetectorsNameWithoutAKnownDevice)
{
    // No adapter is bound and nothing is sent: the fetch list is filled by hand, so the lookup is
    // tested apart from the network.
    DetectUPnP detector(qtest::TestOwner());
    EXPECT_STREQ(detector.NameFor(""), "UPnP");
    EXPECT_STREQ(detector.NameFor(kUuid), "UPnP");
    auto fetch = std::make_unique<PendingDescriptionFetch>();
    fetch->uuid = kUuid;
    // A fetch alone does not give a name. NameFor falls back to the detector's own name until
    // pluginName is set on the entry with that id.
    detector.fetches.push_back(std::move(fetch));
    EXPECT_STREQ(detector.NameFor(kUuid), "UPnP");
    detector.fetches.back()->pluginName = "Pelco";
    EXPECT_STREQ(detector.NameFor(kUuid), "Pelco");
    EXPECT_STREQ(detector.NameFor(""), "UPnP");
    // Stop empties the fetch list, and the names go with it. A caller that needs a device's
    // plug-in name has to ask before the stop.
    detector.Stop();
    EXPECT_STREQ(detector.NameFor(kUuid), "UPnP");
}

// ---- A web server in a namespace, scripted per test.

enum class Web {
    // Answers the request with the response and closes.
    Describe,
    // Takes the request and says nothing.
    Silent,
    // Sends the response after the request and keeps the connection open.
    Endless,
    // Never accepts: its queue is full, so further connections are never completed.
    Full,
};

// A small server on a thread of its own. The constructor opens the sockets inside the namespace
// and starts Serve, which polls, accepts and hands readable connections to Read; Read records the
// request and acts as the mode says. Tests look in through Requests and Connections while the
// thread runs, so those two are guarded by a lock and an atomic. The destructor stops the thread
// through a pipe.
class ScriptedWebServer {
public:
    ScriptedWebServer(qtest::TestNetwork& network, const std::string& ns, const char* address,
                      uint16_t port, Web mode, std::string response = std::string())
        : mode_(mode), response_(std::move(response))
    {
        // A socket belongs to the network namespace it was created in, and accepted connections
        // belong to the listener's. Just the creation has to happen in ns; the serving thread can
        // run anywhere.
        network.RunIn(ns, [&] {
            listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            // Tests that loop over cases bind the same port again and again. This side often
            // closes first, which leaves connections in TIME_WAIT, and without this option the
            // next bind could fail with the address in use.
            setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(port);
            inet_pton(AF_INET, address, &local.sin_addr);
            ASSERT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0)
                << std::strerror(errno);
            // Linux compares the queue length with the backlog so that 0 still admits one
            // connection. With that one taken by filler_, later handshakes get no completion and
            // the client's connect hangs.
            ASSERT_EQ(listen(listen_, mode == Web::Full ? 0 : 64), 0);
            if (mode == Web::Full) {
                // The one connection a backlog of 0 holds.
                filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                ASSERT_EQ(connect(filler_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
            }
        });
        // The pipe lets the destructor wake a thread that sleeps in poll.
        EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
        // Started in the body, not in the initialiser list: mutex_, requests_ and connections_ are
        // declared after thread_ and would not exist yet when Serve began to use them.
        thread_ = std::thread([this] { Serve(); });
    }

    ~ScriptedWebServer()
    {
        const char byte = 0;
        // The byte is never read. It stays in the pipe, so the stop is seen even if the thread is
        // busy sending when it arrives and polls later.
        if (write(stop_[1], &byte, 1) != 1) {
            std::perror("stop");
        }
        // Join before closing. With the descriptors closed first, the thread could poll or accept
        // on a number that has since been given to another file.
        thread_.join();
        for (const int fd : {listen_, filler_, stop_[0], stop_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Returns a copy, because the serving thread may append to the list at any moment after the
    // lock is released.
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Accepted connections. In Full mode nothing is accepted, so this stays 0 there, filler
    // included.
    std::size_t Connections() const { return connections_.load(); }

private:
    // One accepted client. Read sets fd to -1 when it closes the connection, and Serve takes that
    // as the sign to drop the entry; answered keeps a client from getting the response twice.
    struct Connection {
        int fd;
        std::string received;
        bool answered = false;
    };

    void Serve()
    {
        std::vector<Connection> open;
        for (;;) {
            // The set is rebuilt each round in a fixed order: the stop pipe at 0, the listener at
            // 1 unless the mode is Full, then the connections in the order of open. The index
            // arithmetic below relies on this order.
            std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}};
            if (mode_ != Web::Full) {
                fds.push_back({listen_, POLLIN, 0});
            }
            for (const Connection& c : open) {
                fds.push_back({c.fd, POLLIN, 0});
            }
            // A timeout returns 0 and falls through to another round. An error or a byte in the
            // stop pipe ends the loop.
            if (poll(fds.data(), fds.size(), 1000) < 0 || (fds[0].revents & POLLIN) != 0) {
                break;
            }
            if (fds.size() > 1 && fds[1].fd == listen_ && (fds[1].revents & POLLIN) != 0) {
                const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    timeval limit{1, 0};
                    // Sends block. A client that stops reading an endless response would otherwise
                    // hold this thread in send, and the destructor would wait for it in join; with
                    // the limit a stalled send fails after a second.
                    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                    // Added after fds was built, so the new connection has no entry in this round.
                    // The loop below is bounded by fds.size() and first reads it in the next one.
                    open.push_back({fd, std::string()});
                    ++connections_;
                }
            }
            // Where the connections begin in fds. With a listener, fds[2] belongs to open[0] and
            // fds[3] to open[1].
            const std::size_t first = mode_ != Web::Full ? 2 : 1;
            for (std::size_t i = first; i < fds.size(); ++i) {
                // Hang-ups and errors are reported by poll without being asked for. They go to
                // Read too, where recv then fails or returns 0 and the connection is closed.
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    Read(open[i - first]);
                }
            }
            // Closed entries are removed after the loop over fds and not inside it, as an erase
            // there would shift open against fds and the next events would go to the wrong client.
            for (auto c = open.begin(); c != open.end();) {
                if (c->fd < 0) {
                    c = open.erase(c);
                } else {
                    ++c;
                }
            }
        }
        for (const Connection& c : open) {
            close(c.fd);
        }
    }

    void Read(Connection& c)
    {
        char buffer[4096];
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            close(c.fd);
            c.fd = -1;
            return;
        }
        c.received.append(buffer, static_cast<std::size_t>(n));
        // The blank line that ends a request may be split over two receives, so the whole text so
        // far is searched. Once answered, further bytes are just taken in, and the later end of
        // the stream is still noticed.
        if (c.answered || c.received.find("\r\n\r\n") == std::string::npos) {
            return;
        }
        c.answered = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before anything is sent. A test that has seen the response, or its end, can
            // therefore count on finding the request in the list; a Silent server records it as
            // well.
            requests_.push_back(c.received);
        }
        if (mode_ == Web::Silent) {
            return;
        }
        std::size_t sent = 0;
        while (sent < response_.size()) {
            // MSG_NOSIGNAL turns a send to a closed connection into an error. The detector closes
            // early when a description is too long, and a SIGPIPE at that point would end the
            // whole test program.
            const ssize_t part = send(c.fd, response_.data() + sent, response_.size() - sent,
                                      MSG_NOSIGNAL);
            if (part <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(part);
        }
        // The responses give no Content-Length, so closing is what tells the client that the body
        // is complete. Endless skips this and leaves the client to its own bounds.
        if (mode_ == Web::Describe) {
            close(c.fd);
            c.fd = -1;
        }
    }

    Web mode_;
    std::string response_;
    int listen_ = -1;
    int filler_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<std::size_t> connections_{0};
};

// Wraps the device's elements in a full response. The UDN is the same in each description, even
// when a fleet of hosts serves it; since the fleet test still expects a record per host, records
// are keyed by the id in the answer and not by the UDN.
std::string Description(const std::string& device)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\r\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>" +
           device + "<UDN>uuid:" + kUuid + "</UDN></device></root>\r\n";
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        // Also counts ".", ".." and the descriptor opendir uses for itself. The result is a few
        // too high by a constant amount, so compare two counts and do not read one alone.
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

// A finished or failed fetch stays in the list with a null stream, so the length of the list says
// nothing about open connections. A fetch still waiting for its turn has no stream either and is
// not counted.
std::size_t OpenFetches(const DetectUPnP& detector)
{
    std::size_t open = 0;
    for (const auto& fetch : detector.fetches) {
        open += fetch->stream != nullptr ? 1 : 0;
    }
    return open;
}

// A server and a camera namespace on one link, and the fake clock.
class UpnpScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set again for each test, so ticks added by one test do not carry over into the next.
        fakeNow = 5000;
        SetTickSource(&FakeTicks);
    }
    // The tick source is global to the program; without this, tests outside this fixture would go
    // on running on a clock that stands still.
    void TearDown() override { SetTickSource(nullptr); }

    void MakeNetwork(const char* serverAddress = "192.0.2.1/24",
                     const char* cameraAddress = "192.0.2.10/24")
    {
        // Both namespaces must exist before Link joins them. The interface names given there, srv0
        // and cam0, are used as literals by Bind, Responder and the ip commands.
        server = network.AddNamespace("server");
        camera = network.AddNamespace("camera");
        network.Link(server, "srv0", serverAddress, camera, "cam0", cameraAddress);
    }

    // The camera simulator as the SSDP responder, answering with this LOCATION.
    std::unique_ptr<qtest::CameraSimulator> Responder(const std::string& location)
    {
        // The simulator answers from cam0's address, so a location naming that address is followed
        // and one naming another host is refused. The id is always kUuid, which is why the tests
        // look records up by it.
        return std::make_unique<qtest::CameraSimulator>(
            network, camera,
            std::vector<std::string>{"--vendor", "upnp", "--device", "cam0", "--location",
                                     location, "--usn",
                                     std::string("uuid:") + kUuid + "::upnp:rootdevice"});
    }

    static void Bind(DetectUPnP& detector, const ipaddress& address = kServer)
    {
        // The name has to be that of the link's server end. Binding again after a stop starts
        // another scan with the same detector.
        detector.BindAdapter("02-00-00-00-00-01", qtest::TestAdapter("srv0", address));
    }

    // Runs body in the server namespace, with a detector bound to srv0 at address and a
    // recorder of the log.
    void OnServer(const std::function<void(DetectUPnP&, qtest::LogRecorder&)>& body,
                  const ipaddress& address = kServer)
    {
        network.RunIn(server, [&] {
            // Declared before the detector and so destroyed after it: what the detector logs while
            // it is being destroyed still reaches the recorder.
            qtest::LogRecorder log;
            DetectUPnP detector(qtest::TestOwner());
            Bind(detector, address);
            body(detector, log);
        });
    }

    // The server and the first hosts of the fleet, all addresses of the camera namespace.
    void MakeFleet(int hosts);

    // Passes until the fetch list holds the answer's fetch and its connection is closed.
    static void RunUntilFetched(DetectUPnP& detector, int maxPasses = 300)
    {
        qtest::RunPasses(detector, maxPasses, 20, [&] {
            // Suits a scan of one device. The first part keeps the passes going until the answer
            // has arrived; the second is also true for an open that failed, and for a fetch still
            // waiting, so a scan with more devices than can be fetched at once needs a stricter
            // test.
            return !detector.fetches.empty() && OpenFetches(detector) == 0;
        });
    }

    qtest::TestNetwork network;
    std::string server;
    std::string camera;
};

struct DescribedCase {
    const char* what;
    std::string device;
    // Expected twice: as the name NameFor returns, and as the tag of the element in the detection
    // document.
    const char* element;
    CameraRecord expected;
};

// Fills in what a scan on the default link gives each record whatever the description says: the
// two addresses, and the answer's id as the key.
CameraRecord Expected(const char* name, const char* mac, const char* model, const char* firmware,
                      const char* oem, uint32_t pluginId)
{
    CameraRecord record = qtest::FiledCamera(name, mac, model, firmware, oem, pluginId);
    record.ip = kCamera;
    record.adapterIp = kServer;
    record.key = kUuid;
    return record;
}

std::vector<DescribedCase> DescribedCases()
{
    return {
        {"Pelco",
         "<friendlyName>Dome</friendlyName><manufacturer>Pelco</manufacturer>"
         "<modelName>IMP121</modelName><MAC>00:04:7d:01:02:03</MAC>",
         "Pelco", Expected("Dome", "00:04:7d:01:02:03", "IMP121", "", "", 0x320000)},
        {"GANZ",
         "<friendlyName>Dock - 192.0.2.10</friendlyName><manufacturer>GANZ</manufacturer>"
         "<modelName>ZN-C1</modelName><modelNumber>2.1</modelNumber>",
         "GanzGXi", Expected("Dock", "00005e005301", "ZN-C1", "2.1", "", 0x360000)},
        {"Kolm",
         "<friendlyName>Yard</friendlyName><manufacturer>Kolm Security Products</manufacturer>"
         "<modelNumber>TVD30</modelNumber>",
         "spectrel3", Expected("Yard", "00005e005301", "TVD30", "", "Tavel", 0x460000)},
    };
}

TEST_F(UpnpScan, ADescribedCameraIsFiledUnderItsPlugInsName)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    for (const DescribedCase& c : DescribedCases()) {
        SCOPED_TRACE(c.what);
        // Responder and web server are made anew for each case and live until its end, so the
        // counts checked after the scan concern this case alone.
        auto responder = Responder("http://192.0.2.10:8080/desc.xml");
        ScriptedWebServer web(network, camera, "192.0.2.10", 8080, Web::Describe,
                              Description(c.device));
        network.RunIn(server, [&] {
            qtest::LogRecorder log;
            DetectUPnP detector(qtest::TestOwner());
            Bind(detector);
            RunUntilFetched(detector);
            // An ASSERT inside the lambda leaves just the lambda, but it must come before begin()
            // is dereferenced. The simulator's text is printed with the log, since a missing
            // answer is the likeliest cause of an empty result.
            ASSERT_EQ(detector.results.size(), 1u) << log.Dump() << responder->Text();
            const CameraRecord& record = detector.results.begin()->second;
            EXPECT_EQ(detector.results.begin()->first, kUuid);
            EXPECT_EQ(record.name, c.expected.name);
            EXPECT_EQ(record.mac, c.expected.mac);
            EXPECT_EQ(record.ip, c.expected.ip);
            EXPECT_EQ(record.adapterIp, c.expected.adapterIp);
            EXPECT_EQ(record.model, c.expected.model);
            EXPECT_EQ(record.firmware, c.expected.firmware);
            EXPECT_EQ(record.oem, c.expected.oem);
            EXPECT_EQ(record.key, c.expected.key);
            EXPECT_EQ(record.pluginId, c.expected.pluginId);
            EXPECT_STREQ(detector.NameFor(kUuid), c.element);

            TiXmlElement detection("Detection");
            // The document is built while the fetch is still listed, as the element's tag comes
            // from the plug-in name kept there.
            detector.AppendResults(detection);
            const TiXmlElement* element = detection.FirstChildElement();
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(element->ValueStr(), c.element);
            EXPECT_EQ(element->NextSiblingElement(), nullptr);
            EXPECT_TRUE(log.Entries().empty()) << log.Dump();
        });
        // Exactly one request: the description is fetched once in a scan, and the path reaches the
        // server with its slash restored.
        EXPECT_EQ(web.Requests(),
                  std::vector<std::string>{"GET /desc.xml HTTP/1.0\r\nHost: 192.0.2.10\r\n\r\n"});
        // The search leaves from port 61449, the port AnswerSender aims its answers at. The count
        // over all probes that follows shows that no second search went out, matching or not.
        EXPECT_EQ(responder->Count("PROBE upnp from 192.0.2.1:61449 bytes 102 match"), 1u)
            << responder->Text();
        EXPECT_EQ(responder->Count("PROBE"), 1u) << responder->Text();
    }
}

TEST_F(UpnpScan, AnAnswerNamingAnotherHostFetchesNothing)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    // The other host really exists and would serve a description. Without it, the zero connections
    // at the end could come from an unreachable address instead of the detector's refusal.
    ASSERT_EQ(network.Exec(camera, "ip addr add 192.0.2.99/24 dev cam0"), 0);
    ScriptedWebServer other(network, camera, "192.0.2.99", 80, Web::Describe,
                            Description("<manufacturer>Pelco</manufacturer>"));
    auto responder = Responder("http://192.0.2.99/desc.xml");
    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        DetectUPnP detector(qtest::TestOwner());
        Bind(detector);
        qtest::RunPasses(detector, 300, 20, [&] { return responder->Count("REPLY") >= 1; }, 20);
        EXPECT_TRUE(detector.fetches.empty());
        EXPECT_TRUE(detector.results.empty());
        EXPECT_EQ(log.Count(LogUnexpected,
                            "Error UPnP failed to connect to http port.  Host 192.0.2.99 is not "
                            "the sender 192.0.2.10 of the answer."),
                  1u)
            << log.Dump();
    });
    // The log line alone would not prove that nothing was sent; this shows that the named host was
    // never contacted.
    EXPECT_EQ(other.Connections(), 0u);
}

// Answers handed in as from the camera; the ones refused never reach the fetch list.
TEST_F(UpnpScan, LocationsThatAreNotFetched)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    // The numeric check covers the whole host, so 192.0.2.10.example does not pass for its first
    // part. Control bytes in a host are shown as '?' in the log. A CR inside the path survives the
    // parser, which ends lines at LF, and is stopped at this point; in the request it could have
    // started a header line of the sender's choosing. 0x7f counts as a control character too.
    const struct {
        const char* location;
        const char* line;
    } cases[] = {
        {"http://camera.local/d.xml",
         "Error UPnP failed to connect to http port.  Host camera.local is not a numeric IPv4 "
         "address."},
        {"http://192.0.2.10.example/d.xml",
         "Error UPnP failed to connect to http port.  Host 192.0.2.10.example is not a numeric "
         "IPv4 address."},
        {"http://\x1b[2J/d.xml",
         "Error UPnP failed to connect to http port.  Host ?[2J is not a numeric IPv4 address."},
        {"http://192.0.2.10/d\x01.xml",
         "Error UPnP failed to connect to http port.  The description path from 192.0.2.10 "
         "holds a control character."},
        {"http://192.0.2.10/d.xml\rX-Injected: 1",
         "Error UPnP failed to connect to http port.  The description path from 192.0.2.10 "
         "holds a control character."},
        {"http://192.0.2.10/d\x7f", "Error UPnP failed to connect to http port.  The "
                                    "description path from 192.0.2.10 holds a control "
                                    "character."},
        {"http://198.51.100.7/d.xml",
         "Error UPnP failed to connect to http port.  Host 198.51.100.7 is not the sender "
         "192.0.2.10 of the answer."},
        {"ftp://192.0.2.10/d.xml", "UPnP: Error in uPnP URL. Device x ignored"},
    };
    network.RunIn(server, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.location);
            // A new recorder and a new detector for each case. A detector logs just the first
            // refusal of each kind in a scan, so cases of the same kind would otherwise silence
            // one another.
            qtest::LogRecorder log;
            DetectUPnP detector(qtest::TestOwner());
            Bind(detector);
            detector.HandleSsdpReply(std::string("USN: uuid:x\r\nLOCATION: ") + c.location +
                                         "\r\n",
                                     kServer, kCamera);
            EXPECT_TRUE(detector.fetches.empty());
            EXPECT_TRUE(detector.results.empty());
            ASSERT_EQ(log.Entries().size(), 1u) << log.Dump();
            EXPECT_EQ(log.Entries()[0].text, c.line);
        }
    });
}

// The stream's own refusals are failed opens: the fetch stays, closed, and files nothing.
TEST_F(UpnpScan, APortOutsideTheRangeIsAFailedOpen)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    const struct {
        const char* port;
        // The number the log shows, after parsing: "x" has no digits and is reported as port 0.
        const char* shown;
    } cases[] = {{"0", "0"}, {"65536", "65536"}, {"-80", "-80"}, {"x", "0"}};
    network.RunIn(server, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.port);
            qtest::LogRecorder log;
            DetectUPnP detector(qtest::TestOwner());
            Bind(detector);
            detector.HandleSsdpReply(
                std::string("LOCATION: http://192.0.2.10:") + c.port + "/d.xml\r\n", kServer,
                kCamera);
            // Unlike a refused host, a bad port still leaves an entry in the list, so the host
            // counts as handled for this scan.
            ASSERT_EQ(detector.fetches.size(), 1u);
            EXPECT_EQ(detector.fetches[0]->stream, nullptr);
            EXPECT_EQ(detector.fetches[0]->text, "");
            EXPECT_EQ(log.Count(LogUnexpected,
                                std::string("Error UPnP failed to connect to http port.  Port ") +
                                    c.shown + " is outside 1 to 65535."),
                      1u)
                << log.Dump();
            // Later passes must leave the closed entry alone: no second attempt, and no record
            // from the answer either.
            qtest::RunPasses(detector, 3, 1);
            EXPECT_TRUE(detector.results.empty());
        }
    });
}

TEST_F(UpnpScan, ASecondDeviceAtTheSameHostIsReportedFromItsAnswer)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    // Silent keeps the first fetch unfinished for the whole test, so the results can come from
    // nowhere but the answers.
    ScriptedWebServer web(network, camera, "192.0.2.10", 80, Web::Silent);
    network.RunIn(server, [&] {
        DetectUPnP detector(qtest::TestOwner());
        Bind(detector);
        const std::string location = "LOCATION: http://192.0.2.10/d.xml\r\n";
        detector.HandleSsdpReply(location + "USN: uuid:first\r\n", kServer, kCamera);
        ASSERT_EQ(detector.fetches.size(), 1u);
        // The same device again, or one without an id: nothing changes.
        detector.HandleSsdpReply(location + "USN: uuid:first\r\n", kServer, kCamera);
        detector.HandleSsdpReply(location, kServer, kCamera);
        EXPECT_EQ(detector.fetches.size(), 1u);
        EXPECT_TRUE(detector.results.empty());
        // One fetch a host: the second id at this address gets none. Its record is built from the
        // answer, with the MAC read from the id, an empty model and plug-in id 0.
        detector.HandleSsdpReply(location + "USN: uuid:" + kUuid + "\r\n", kServer, kCamera);
        EXPECT_EQ(detector.fetches.size(), 1u);
        ASSERT_EQ(detector.results.count(kUuid), 1u);
        const CameraRecord& record = detector.results.at(kUuid);
        EXPECT_EQ(record.mac, kUuidMac);
        EXPECT_EQ(record.model, "");
        EXPECT_EQ(record.ip, kCamera);
        EXPECT_EQ(record.adapterIp, kServer);
        EXPECT_EQ(record.key, kUuid);
        EXPECT_EQ(record.pluginId, 0u);
        // An id of any length files a record of bounded size.
        const std::string longId(60000, 'd');
        detector.HandleSsdpReply(location + "USN: uuid:" + longId + "\r\n", kServer, kCamera);
        ASSERT_EQ(detector.results.count(longId.substr(0, DetectUPnP::kMaxUuid)), 1u);
        // With this id the model holds the id itself, cut to the same length as the key.
        EXPECT_EQ(detector.results.at(longId.substr(0, DetectUPnP::kMaxUuid)).model,
                  longId.substr(0, DetectUPnP::kMaxUuid));
        // However many devices one address names, a scan keeps a bounded number of them.
        for (int i = 0; i < 3000; ++i) {
            detector.HandleSsdpReply(location + "USN: uuid:device-" + std::to_string(i) + "\r\n",
                                     kServer, kCamera);
        }
        // The two records filed above count as well. With the limit of 2048, 2046 of the 3000
        // devices find room and the rest are dropped.
        EXPECT_EQ(detector.results.size(), DetectUPnP::kScanLimit);
        EXPECT_EQ(detector.fetches.size(), 1u);
    });
}

// The ways a fetch ends without a description: each files the record of the answer alone, or
// nothing.
struct EndCase {
    const char* what;
    Web web;
    // The port named in LOCATION. The web server listens on 8080 in each case, so 8081 reaches a
    // port where nobody listens.
    uint16_t port;
    // How far the fake clock is moved once the request went out or the connect was started.
    uint32_t advanceMs;
    // The one line the log must hold, or null when it must stay empty.
    const char* line;
    int level;
    // Whether a record from the answer alone is expected; otherwise the results must be empty.
    bool fallback;
    // The description's body; 300 KB of text unless given.
    std::string body = std::string();
};

TEST_F(UpnpScan, AFetchThatEndsWithoutADescription)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    // 307200 bytes, clearly over the 262144 a description may have.
    const std::string big(300 * 1024, 'x');
    const char* const tooLong = "Detect UPnP description longer than 262144 bytes: 192.0.2.10 "
                                "UUID:2f402f80-da50-11e1-9b23-00005e005301";
    // The first two cases pin the time limit to the tick: open at 9999 ms, ended at 10000. The
    // wording tells the two timeouts apart, connect for a connection never completed and socket
    // for one that got its request out. The refused port is the odd one: it is logged as a failure
    // and files no record.
    const EndCase cases[] = {
        {"silent server, just before the limit", Web::Silent, 8080, 9999, nullptr, 0, false},
        {"silent server", Web::Silent, 8080, 10000,
         "Detect UPnP TCP socket timeout: 192.0.2.10 UUID:2f402f80-da50-11e1-9b23-00005e005301",
         LogUnexpected, true},
        {"connection never completed", Web::Full, 8080, 10000,
         "Detect UPnP TCP connect timeout: 192.0.2.10 UUID:2f402f80-da50-11e1-9b23-00005e005301",
         LogUnexpected, true},
        {"endless description", Web::Endless, 8080, 0, tooLong, LogUnexpected, true},
        {"300 KB description, then the end", Web::Describe, 8080, 0, tooLong, LogUnexpected,
         true},
        // The text keeps none of them, but every one is read.
        {"300 KB of NUL bytes", Web::Endless, 8080, 0, tooLong, LogUnexpected, true,
         std::string(300 * 1024, '\0')},
        {"refused port", Web::Describe, 8081, 0,
         "Error writing UPnP detection datagram.  Couldn't connect to 192.0.2.10:8081: "
         "Connection refused.",
         LogFailure, false},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto responder = Responder("http://192.0.2.10:" + std::to_string(c.port) + "/desc.xml");
        // The known manufacturer stands at the very start of the text, yet the expected plug-in id
        // is 0: a description that was cut off is not evaluated in part.
        ScriptedWebServer web(network, camera, "192.0.2.10", 8080, c.web,
                              "HTTP/1.0 200 OK\r\n\r\n<manufacturer>Pelco</manufacturer>" +
                                  (c.body.empty() ? big : c.body));
        network.RunIn(server, [&] {
            qtest::LogRecorder log;
            DetectUPnP detector(qtest::TestOwner());
            Bind(detector);
            // Until the request is out, the connect is hanging, or the fetch has ended.
            qtest::RunPasses(detector, 300, 20, [&] {
                if (detector.fetches.empty()) {
                    return false;
                }
                const PendingDescriptionFetch& fetch = *detector.fetches[0];
                // A null stream means the fetch is over, and requestPending at 0 that the whole
                // request was handed to the socket. Against a Full server neither comes about, so
                // there the responder's reply together with the listed fetch has to do.
                return fetch.stream == nullptr || fetch.requestPending == 0 ||
                       (c.web == Web::Full && responder->Count("REPLY") > 0);
            }, 10);
            // Moved just now, because the limits run from the start of the connect or from the
            // sending of the request. A jump before that would fall outside the measured time, and
            // the case of 9999 ms would prove nothing.
            fakeNow += c.advanceMs;
            qtest::RunPasses(detector, 3, 1);
            if (c.fallback) {
                ASSERT_EQ(detector.results.size(), 1u) << log.Dump();
                const CameraRecord& record = detector.results.at(kUuid);
                EXPECT_EQ(record.mac, kUuidMac);
                EXPECT_EQ(record.ip, kCamera);
                EXPECT_EQ(record.adapterIp, kServer);
                EXPECT_EQ(record.pluginId, 0u);
                EXPECT_EQ(OpenFetches(detector), 0u);
                // Cut where the bound says, not a receive later.
                EXPECT_LE(detector.fetches[0]->received, DetectUPnP::kMaxDescription + 1);
                // A finished fetch has given its text back, even one that had gathered up to the
                // bound.
                EXPECT_EQ(detector.HeldBytes(), 0u);
            } else {
                EXPECT_TRUE(detector.results.empty()) << log.Dump();
            }
            if (c.line != nullptr) {
                EXPECT_EQ(log.Count(c.level, c.line), 1u) << log.Dump();
                EXPECT_EQ(log.Entries().size(), 1u) << log.Dump();
            } else {
                EXPECT_TRUE(log.Entries().empty()) << log.Dump();
                // Just before the limit the silence is not an end: no line, no record, and the
                // connection still there.
                EXPECT_EQ(OpenFetches(detector), 1u);
            }
        });
    }
}

// The scan may end while a description is still on its way; its camera is in the scan's last
// document all the same, named after the detector.
TEST_F(UpnpScan, AFetchOpenWhenTheScanStopsIsInTheLastDocument)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    auto responder = Responder("http://192.0.2.10:8080/desc.xml");
    ScriptedWebServer web(network, camera, "192.0.2.10", 8080, Web::Silent);
    network.RunIn(server, [&] {
        qtest::LogRecorder log;
        const char* const mac = "02-00-00-00-00-01";
        // The port finds its adapter in this global table by the hardware address, so the entry
        // has to be there before the port is built.
        Adapters()[mac] = qtest::TestAdapter("srv0", kServer);
        // The list maker puts one detector into the port, which is what makes the static_cast
        // below valid.
        ktCamDetect::PortEvents port(nullptr, mac, [](ktCamDetect::PortEvents& owner) {
            return ktCamDetect::PortEvents::DetectorList{std::make_shared<DetectUPnP>(owner)};
        });
        auto& detector = static_cast<DetectUPnP&>(*port.detectors[0]);
        port.BeginDiscovery();
        // The passes are written out here because the port, not the detector, is driven. They end
        // as soon as the server has the request: from then on the fetch is open and will get no
        // reply.
        for (int pass = 0; pass < 300 && web.Requests().empty(); ++pass) {
            fd_set read, write, except;
            // select overwrites the sets with what is ready, and on Linux the timeout with what is
            // left of it, so all four are set up again in each pass.
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            const int highest = port.FillFdSets(&read, &write, &except);
            timeval timeout{0, 20000};
            // When nothing is to be watched and highest is -1, this is select(0, ...), which just
            // waits out the 20 ms.
            select(highest + 1, &read, &write, &except, &timeout);
            port.Process(&read, &write, &except);
        }
        ASSERT_EQ(web.Requests().size(), 1u);
        EXPECT_TRUE(detector.results.empty());
        // The stop has to file the open fetch from its answer before the last document is written;
        // the results were still empty a line earlier.
        port.StopDiscovery(true);
        const TiXmlElement* element = port.detection->FirstChildElement("UPnP");
        ASSERT_NE(element, nullptr) << PrintXmlCompact(*port.detection);
        // The document writes the address in upper case, while the record compared in other tests
        // holds it in lower case.
        EXPECT_STREQ(element->Attribute("mac"), "00-00-5E-00-53-01");
        EXPECT_STREQ(element->Attribute("ip"), "192.0.2.10");
        EXPECT_TRUE(detector.fetches.empty());
        EXPECT_EQ(log.Count(LogUnexpected, "UPnP: 1 device descriptions not fetched before the "
                                           "scan ended; those devices are reported from their "
                                           "answers"),
                  1u)
            << log.Dump();
        // The table is global: an entry left here would count as an address of this server in
        // later tests.
        Adapters().clear();
    });
}

// Sends SSDP answers from many addresses of the camera namespace through one socket.
class AnswerSender {
public:
    AnswerSender(qtest::TestNetwork& network, const std::string& ns)
    {
        // Never bound to an address, so each datagram can name its own source; the socket just has
        // to be created inside the namespace that owns those addresses.
        network.RunIn(ns, [&] { fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    }
    ~AnswerSender() { close(fd_); }

    // The kernel accepts a source address that the namespace owns, so the fleet's addresses must
    // have been added first; otherwise sendmsg fails and the assertion shows the reason.
    void Send(const std::string& from, const std::string& to, const std::string& text)
    {
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        // The port the detector's search leaves from, and so where it listens for answers.
        destination.sin_port = htons(61449);
        inet_pton(AF_INET, to.c_str(), &destination.sin_addr);
        // iovec has no const form; sendmsg just reads the text, so the cast changes nothing.
        iovec data{const_cast<char*>(text.data()), text.size()};
        // CMSG_SPACE includes the padding behind the data and is right for the buffer, while
        // CMSG_LEN below leaves it out and is right for the header's length field.
        char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        // The interface index stays 0, which leaves the choice of the interface to the routing
        // table.
        in_pktinfo info{};
        // The source address of this datagram.
        inet_pton(AF_INET, from.c_str(), &info.ipi_spec_dst);
        // Copied bytewise, as CMSG_DATA is not guaranteed to be aligned for an in_pktinfo.
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        ASSERT_EQ(sendmsg(fd_, &message, 0), static_cast<ssize_t>(text.size()))
            << std::strerror(errno);
    }

private:
    int fd_ = -1;
};

std::string FleetAddress(int i)
{
    return "198.18." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
}

std::string FleetUuid(int i)
{
    // Twelve hexadecimal digits and the terminating zero. Host 999 becomes 00005e0003e7.
    char node[13];
    std::snprintf(node, sizeof node, "00005e%06x", static_cast<unsigned>(i));
    return std::string("2f402f80-da50-11e1-9b23-") + node;
}

// The first hosts of the fleet as addresses of cam0 in ns.
void AddFleet(qtest::TestNetwork& network, const std::string& ns, int hosts)
{
    qtest::TemporaryDirectory dir;
    // One ip process reads all the addresses from a file; a process for each of a thousand hosts
    // would be slow.
    std::string batch;
    for (int i = 0; i < hosts; ++i) {
        // A /32 adds the address without another route. The server reaches it through the /15 on
        // its own end of the link.
        batch += "address add " + FleetAddress(i) + "/32 dev cam0\n";
    }
    const std::string batchFile = dir.Path() + "/addresses";
    FILE* file = std::fopen(batchFile.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(batch.c_str(), file);
    // Closed before ip runs, since the text may sit in the stream's buffer until then.
    std::fclose(file);
    ASSERT_EQ(network.Exec(ns, "ip -batch " + batchFile), 0);
}

// Must match the address MakeFleet gives the server and the destination the fleet tests pass to
// Send.
const ipaddress kFleetServer(198, 18, 0, 1);

void UpnpScan::MakeFleet(int hosts)
{
    MakeNetwork("198.18.0.1/15", "198.18.0.2/15");
    AddFleet(network, camera, hosts);
}

// Each host's answer, in the form cameras send it.
std::string FleetAnswer(int i)
{
    // The LOCATION names the address the answer is sent from, without which the detector would
    // refuse it, and no port, which means 80.
    return "HTTP/1.1 200 OK\r\nLOCATION: http://" + FleetAddress(i) + "/d.xml\r\nUSN: uuid:" +
           FleetUuid(i) + "::upnp:rootdevice\r\n\r\n";
}

TEST_F(UpnpScan, AThousandHostsKeepTheOpenDescriptorsBounded)
{
    QTEST_REQUIRE_NETNS();
    constexpr int kHosts = 1000;
    // An ASSERT that fails in a helper returns from the helper alone. The wrapper makes the test
    // stop as well, instead of going on with half a fleet.
    ASSERT_NO_FATAL_FAILURE(MakeFleet(kHosts));
    // Every host accepts one connection and then none: the fetches hang in both ways.
    ScriptedWebServer web(network, camera, "0.0.0.0", 80, Web::Full);
    AnswerSender sender(network, camera);

    OnServer([&](DetectUPnP& detector, qtest::LogRecorder& log) {
        // The search goes out and the socket is there to take the answers.
        qtest::RunPasses(detector, 1, 1);
        ASSERT_EQ(detector.sockets.size(), 1u);
        // Taken with the search socket already open. That socket is part of the count, which
        // explains the minus 1 after the stop.
        const std::size_t before = OpenDescriptors();
        std::size_t mostOpen = 0;
        std::size_t mostDescriptors = 0;
        // Returns false so that the passes run to their full number, and samples both maxima on
        // each of them.
        auto check = [&] {
            mostOpen = std::max(mostOpen, OpenFetches(detector));
            mostDescriptors = std::max(mostDescriptors, OpenDescriptors());
            return false;
        };
        for (int i = 0; i < kHosts; ++i) {
            sender.Send(FleetAddress(i), "198.18.0.1", FleetAnswer(i));
            // The answers are taken in after each 50. A thousand at once could overflow the
            // socket's receive buffer, and lost datagrams would look like missing fetches.
            if (i % 50 == 49) {
                qtest::RunPasses(detector, 5, 5, check);
            }
        }
        qtest::RunPasses(detector, 20, 5, check);
        // Every host has its entry, though few are open at once; the others wait in the list for a
        // free place.
        EXPECT_EQ(detector.fetches.size(), static_cast<std::size_t>(kHosts)) << log.Dump();
        // Each step of the clock ends the open fetches and lets the next ones in.
        for (int step = 0; step < 10; ++step) {
            fakeNow += 10000;
            qtest::RunPasses(detector, 5, 5, check);
        }
        // Ten steps of ten seconds each end one full set of open fetches. The log's 320 failures
        // over 10 steps mean 32 at a time, and the 680 reported at the stop are the remaining
        // hosts, those open at that moment included.
        EXPECT_EQ(detector.results.size(), 10u * DetectUPnP::kMaxOpenFetches);
        // Files the remaining devices from their answers, so no host is missing from the results
        // although most were never contacted.
        detector.Stop();
        EXPECT_EQ(detector.results.size(), static_cast<std::size_t>(kHosts));
        EXPECT_EQ(detector.results.at(FleetUuid(999)).ip, ipaddress(198, 18, 4, 250));
        // Equal, not just below: the limit has to be used fully as well as kept.
        EXPECT_EQ(mostOpen, DetectUPnP::kMaxOpenFetches);
        EXPECT_LE(mostDescriptors, before + DetectUPnP::kMaxOpenFetches);
        // One less than before: the stop closes the search socket too, and no fetch has left a
        // descriptor behind.
        EXPECT_EQ(OpenDescriptors(), before - 1);
        EXPECT_EQ(log.Count(LogUnexpected,
                            "UPnP: 680 device descriptions not fetched before the scan ended; "
                            "those devices are reported from their answers"),
                  1u)
            << log.Dump().substr(0, 2000);
        // Every answer could name a host that stalls: the host's log gets the first fetch
        // that failed in each way and the count, not a line a fetch.
        EXPECT_LE(log.CountContaining("Detect UPnP TCP socket timeout"), 1u);
        EXPECT_LE(log.CountContaining("Detect UPnP TCP connect timeout"), 1u);
        EXPECT_EQ(log.Count(LogUnexpected,
                            "UPnP: 320 description fetches failed in this scan; the first of "
                            "each kind was logged"),
                  1u)
            << log.Dump().substr(0, 2000);
    }, kFleetServer);
}

// Descriptors that select() cannot watch never reach a set.
TEST_F(UpnpScan, NoDescriptorBeyondTheSelectRangeIsWatched)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The descriptors have to pass FD_SETSIZE with some to spare. Where the hard limit does not
    // allow that, the range cannot be reached and the test cannot be made.
    if (limit.rlim_max < FD_SETSIZE + 16) {
        QTEST_LACKING("the descriptor limit is below " << FD_SETSIZE + 16);
    }
    const rlimit saved = limit;
    limit.rlim_cur = limit.rlim_max < 4096 ? limit.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    network.RunIn(server, [&] {
        std::vector<int> filler;
        const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // dup returns the lowest free number, so repeating it until FD_SETSIZE - 1 is taken leaves
        // no gap below. The next descriptor opened is then at least 1024.
        for (int fd = devnull; fd >= 0 && fd < FD_SETSIZE - 1;) {
            fd = dup(devnull);
            filler.push_back(fd);
        }
        qtest::LogRecorder log;
        {
            DetectUPnP detector(qtest::TestOwner());
            Bind(detector);
            fd_set read, write, except;
            FD_ZERO(&read);
            FD_ZERO(&write);
            FD_ZERO(&except);
            // Nothing was put into the sets, hence -1. FD_SET with a number of FD_SETSIZE or more
            // would write past the end of the set.
            EXPECT_EQ(detector.PrepareSelect(&read, &write, &except), -1);
            ASSERT_EQ(detector.sockets.size(), 1u);
            const int udp = detector.sockets[0]->Handle();
            EXPECT_GE(udp, FD_SETSIZE);
            EXPECT_EQ(log.Count(LogFailure, "Descriptor " + std::to_string(udp) +
                                                " is outside the select() range 0 to 1023; it "
                                                "is not watched"),
                      1u)
                << log.Dump();
            detector.HandleSsdpReply("LOCATION: http://192.0.2.10/d.xml\r\n", kServer, kCamera);
            ASSERT_EQ(detector.fetches.size(), 1u);
            // The connection's socket gets the next number, udp + 1, and is refused at the open.
            // The fetch stays in the list as a failed one, like one with a bad port.
            EXPECT_EQ(detector.fetches[0]->stream, nullptr);
            EXPECT_EQ(log.Count(LogUnexpected, "Error UPnP failed to connect to http port.  "
                                               "Descriptor " +
                                                   std::to_string(udp + 1) +
                                                   " is outside the select() range 0 to 1023."),
                      1u)
                << log.Dump();
        }
        // After the block, so the detector and its sockets are gone before the low numbers become
        // free again.
        for (const int fd : filler) {
            close(fd);
        }
        close(devnull);
    });
    // The limit holds for the whole process and would otherwise stay raised for the tests that
    // follow.
    setrlimit(RLIMIT_NOFILE, &saved);
}

// Finished fetches stay in the list for the scan's names, but give their texts back: a scan of
// many large descriptions keeps none of them.
TEST_F(UpnpScan, FinishedFetchesHoldNoText)
{
    QTEST_REQUIRE_NETNS();
    // More than are fetched at once.
    constexpr int kHosts = 80;
    ASSERT_NO_FATAL_FAILURE(MakeFleet(kHosts));
    // The padding follows the elements that matter, so the text is large and still gives a full
    // record; at about 100 KB it stays below the bound of 262144 bytes.
    ScriptedWebServer web(network, camera, "0.0.0.0", 80, Web::Describe,
                          Description("<friendlyName>Dome</friendlyName><manufacturer>Pelco"
                                      "</manufacturer><modelName>IMP121</modelName>"
                                      "<MAC>00:04:7d:01:02:03</MAC>" +
                                      std::string(100 * 1024, ' ')));
    AnswerSender sender(network, camera);
    OnServer([&](DetectUPnP& detector, qtest::LogRecorder& log) {
        qtest::RunPasses(detector, 1, 1);
        for (int i = 0; i < kHosts; ++i) {
            sender.Send(FleetAddress(i), "198.18.0.1", FleetAnswer(i));
        }
        std::size_t mostHeld = 0;
        // All three conditions are needed: the answers may still be coming in, connections may be
        // open, and a waiting fetch has no stream and would pass for a finished one.
        qtest::RunPasses(detector, 3000, 5, [&] {
            mostHeld = std::max(mostHeld, detector.HeldBytes());
            return detector.fetches.size() == static_cast<std::size_t>(kHosts) &&
                   OpenFetches(detector) == 0 &&
                   std::none_of(detector.fetches.begin(), detector.fetches.end(),
                                [](const auto& fetch) { return fetch->waiting; });
        });
        ASSERT_EQ(detector.results.size(), static_cast<std::size_t>(kHosts)) << log.Dump();
        // The count sees what the fetches held on their way.
        EXPECT_GT(mostHeld, 100u * 1024);
        EXPECT_EQ(detector.HeldBytes(), 0u);
        // The last host was among those that had to wait. Its name is kept in the finished entry
        // although the text is gone.
        EXPECT_STREQ(detector.NameFor(FleetUuid(kHosts - 1)), "Pelco");
    }, kFleetServer);
}

// A peer that keeps its connection busy gets no more time than a silent one.
TEST_F(UpnpScan, APeerThatKeepsSendingIsClosedTenSecondsAfterTheRequest)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    const struct {
        const char* what;
        qtest::PeerScript script;
    } cases[] = {
        // Too few to reach the size bound before the time limit; a byte every half second
        // after them, so the fetch still has something to read when its time is up, however
        // fast it took the NULs.
        {"NUL bytes",
         {qtest::ReadRequest(), qtest::Send(std::string(250000, '\0'), 250),
          qtest::Trickle(500)}},
        {"a trickle",
         {qtest::ReadRequest(), qtest::Send("HTTP/1.0 200 OK\r\n\r\n"), qtest::Trickle(500)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The peer keeps a clock of its own, so that its next bytes can be made to wait in the
        // socket before the detector's clock reaches the limit.
        std::atomic<uint32_t> peerNow{fakeNow.load()};
        // Declared out here because it is created in the camera's namespace and used from the
        // server's.
        std::unique_ptr<qtest::ScriptedHttpPeer> peer;
        network.RunIn(camera, [&] {
            peer = std::make_unique<qtest::ScriptedHttpPeer>(
                std::vector<qtest::PeerScript>{c.script}, [&] { return peerNow.load(); },
                peerNow.load(), "192.0.2.10");
        });
        network.RunIn(server, [&] {
            qtest::LogRecorder log;
            DetectUPnP detector(qtest::TestOwner());
            Bind(detector);
            detector.HandleSsdpReply(std::string("USN: uuid:") + kUuid +
                                         "\r\nLOCATION: http://192.0.2.10:" +
                                         std::to_string(peer->Port()) + "/d.xml\r\n",
                                     kServer, kCamera);
            ASSERT_EQ(detector.fetches.size(), 1u);
            // The list holds pointers and keeps finished fetches until the stop, so this reference
            // stays valid after the fetch has ended.
            const PendingDescriptionFetch& fetch = *detector.fetches[0];
            // Waits for the first bytes of the response too, so the peer is known to be sending
            // before the clock moves.
            qtest::RunPasses(detector, 300, 5,
                             [&] { return fetch.requestPending == 0 && fetch.received > 0; });
            ASSERT_NE(fetch.stream, nullptr) << log.Dump();
            ASSERT_GT(fetch.received, 0u) << log.Dump();
            // The limit runs from this tick, when the request went out, and not from the last byte
            // received. That is what the two jumps to 9999 and 10000 check.
            const uint32_t written = fetch.requestTick;
            fakeNow = written + 9999;
            peerNow = fakeNow.load();
            // The peer may be asleep on its old time; this tells it to look at the clock again.
            peer->ClockMoved();
            qtest::RunPasses(detector, 20, 5);
            ASSERT_NE(fetch.stream, nullptr) << log.Dump();

            // The pass that ends the fetch finds bytes to read: a peer that keeps sending is
            // closed all the same.
            peerNow += 1000;
            peer->ClockMoved();
            pollfd ready{fetch.stream->Handle(), POLLIN, 0};
            // Waits in real time until bytes lie in the socket, before the detector's clock
            // reaches the limit. The single pass after it then meets both at once: data to read,
            // and no time left.
            ASSERT_EQ(poll(&ready, 1, 30000), 1) << log.Dump();
            fakeNow = written + 10000;
            qtest::RunPasses(detector, 1, 0);
            EXPECT_EQ(fetch.stream, nullptr);
            ASSERT_EQ(detector.results.count(kUuid), 1u) << log.Dump();
            EXPECT_EQ(detector.results.at(kUuid).mac, kUuidMac);
            EXPECT_EQ(detector.results.at(kUuid).ip, kCamera);
            EXPECT_EQ(log.Count(LogUnexpected, std::string("Detect UPnP TCP socket timeout: "
                                                           "192.0.2.10 UUID:") +
                                                   kUuid),
                      1u)
                << log.Dump();
            EXPECT_EQ(log.Entries().size(), 1u) << log.Dump();
            // Below the size bound, so it was the time that ended the fetch and not the length.
            EXPECT_LT(fetch.received, DetectUPnP::kMaxDescription);
            EXPECT_EQ(detector.HeldBytes(), 0u);
        });
    }
}

// Anyone may send an answer from the address it names, 0.0.0.0 included: none that names the
// server itself, or no camera's address at all, is fetched.
TEST_F(UpnpScan, AnswersNamingTheServerItselfAreRefused)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    const char* const notCamera = "is not an address a camera can have";
    const char* const ownAddress = "is an address of this server";
    const struct {
        const char* host;
        const char* why;
    } cases[] = {
        {"0.0.0.0", notCamera},          {"0.1.2.3", notCamera},
        {"127.0.0.1", notCamera},        {"127.255.0.9", notCamera},
        {"224.0.0.1", notCamera},        {"239.255.255.250", notCamera},
        {"240.0.0.1", notCamera},        {"255.255.255.255", notCamera},
        // The adapter of the scan, another adapter of the server, and their broadcasts.
        {"192.0.2.1", ownAddress},       {"192.0.2.255", ownAddress},
        {"198.51.100.1", ownAddress},    {"198.51.100.255", ownAddress},
    };
    network.RunIn(server, [&] {
        // A second adapter of the server that the scan does not use. Its address and its broadcast
        // must be refused as well, not just those of the adapter the detector is bound to.
        Adapters()["02-00-00-00-00-02"] = qtest::TestAdapter("lo", ipaddress(198, 51, 100, 1));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.host);
            qtest::LogRecorder log;
            DetectUPnP detector(qtest::TestOwner());
            Bind(detector);
            in_addr named{};
            ASSERT_EQ(inet_pton(AF_INET, c.host, &named), 1);
            // The sender is the named host itself, so the comparison with the sender cannot be
            // what refuses it; each case has to be caught by the check of the address.
            detector.HandleSsdpReply(std::string("USN: uuid:x\r\nLOCATION: http://") + c.host +
                                         "/d.xml\r\n",
                                     kServer, ipaddress::FromNetworkOrder(named.s_addr));
            EXPECT_TRUE(detector.fetches.empty());
            EXPECT_TRUE(detector.results.empty());
            ASSERT_EQ(log.Entries().size(), 1u) << log.Dump();
            EXPECT_EQ(log.Count(LogUnexpected, std::string("Error UPnP failed to connect to http "
                                                           "port.  Host ") +
                                                   c.host + " " + c.why + "."),
                      1u)
                << log.Dump();
        }
        Adapters().clear();
    });
}

// Refused answers by the thousand give the host a line for the first of each kind and their
// number when the scan ends.
TEST_F(UpnpScan, EachKindOfRefusalIsLoggedOnceAScan)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    OnServer([&](DetectUPnP& detector, qtest::LogRecorder& log) {
        // A hundred rounds of five answers. Four are refused for their URL or host and leave no
        // fetch; the fifth names port 0 and leaves a failed one. Together they make the 500 of the
        // closing line.
        auto refuseAll = [&] {
            for (int i = 0; i < 100; ++i) {
                const std::string n = std::to_string(i);
                for (const std::string& location :
                     {std::string("ftp://192.0.2.10/"), "http://camera" + n + ".local/",
                      "http://127.0.0." + n + "/", "http://198.51.100." + n + "/"}) {
                    detector.HandleSsdpReply("USN: uuid:" + n + "\r\nLOCATION: " + location +
                                                 "\r\n",
                                             kServer, kCamera);
                }
                // From hosts of their own, each a fetch that cannot start.
                const ipaddress host(192, 0, 2, static_cast<uint8_t>(100 + i));
                detector.HandleSsdpReply("LOCATION: http://" + IpToString(host) + ":0/\r\n",
                                         kServer, host);
            }
        };
        // The texts of round 0, the first of each kind. That also shows which line is kept: the
        // first one and not the latest.
        const std::vector<std::pair<int, std::string>> firstOfEach = {
            {LogFailure, "UPnP: Error in uPnP URL. Device 0 ignored"},
            {LogUnexpected, "Error UPnP failed to connect to http port.  Host camera0.local is "
                            "not a numeric IPv4 address."},
            {LogUnexpected, "Error UPnP failed to connect to http port.  Host 127.0.0.0 is not "
                            "an address a camera can have."},
            {LogUnexpected, "Error UPnP failed to connect to http port.  Host 198.51.100.0 is "
                            "not the sender 192.0.2.10 of the answer."},
            {LogUnexpected, "Error UPnP failed to connect to http port.  Port 0 is outside 1 to "
                            "65535."},
        };
        const char* const counted =
            "UPnP: 500 answers refused in this scan; the first of each kind was logged";
        // The second scan has to log the same lines again, so the memory of what was logged must
        // end with the scan and not last as long as the detector.
        for (int scan = 0; scan < 2; ++scan) {
            SCOPED_TRACE(scan);
            log.Clear();
            Bind(detector);
            refuseAll();
            EXPECT_EQ(detector.fetches.size(), 100u);
            EXPECT_EQ(OpenFetches(detector), 0u);
            EXPECT_TRUE(detector.results.empty());
            for (const auto& line : firstOfEach) {
                EXPECT_EQ(log.Count(line.first, line.second), 1u) << line.second;
            }
            EXPECT_EQ(log.Entries().size(), firstOfEach.size()) << log.Dump();
            // The owner's end of the scan, then its stop.
            detector.FinishScan();
            // Both calls end the scan, one after the other as its owner makes them, and the line
            // with the count must still appear once.
            detector.Stop();
            EXPECT_EQ(log.Count(LogUnexpected, counted), 1u) << log.Dump();
            EXPECT_EQ(log.Entries().size(), firstOfEach.size() + 1) << log.Dump();
        }
    });
}

// A described device holds both its fetch and its record: it counts once against the cap.
TEST_F(UpnpScan, ADescribedDeviceCountsOnceAgainstTheScanLimit)
{
    QTEST_REQUIRE_NETNS();
    MakeNetwork();
    OnServer([&](DetectUPnP& detector, qtest::LogRecorder& log) {
        // Devices described and done with, as a scan leaves them.
        for (int i = 0; i + 1 < static_cast<int>(DetectUPnP::kScanLimit); ++i) {
            // Built by hand in the state of a finished fetch: nothing left to send and no stream.
            // This fills the scan without fetching two thousand descriptions.
            auto fetch = std::make_unique<PendingDescriptionFetch>();
            fetch->host = FleetAddress(i);
            fetch->uuid = FleetUuid(i);
            fetch->requestPending = 0;
            CameraRecord record = qtest::FiledCamera("", "", "IMP121", "", "", 0x320000);
            // Filed before the fetch is moved into the list, since its id is used here.
            ASSERT_TRUE(detector.FileResult(fetch->uuid, record));
            detector.fetches.push_back(std::move(fetch));
        }
        // Room for one more.
        detector.HandleSsdpReply("LOCATION: http://192.0.2.10/d.xml\r\n", kServer, kCamera);
        // 2047 fetches and 2047 records stood here before. Counted separately they would be 4094
        // and over the limit, and this device would have been turned away.
        EXPECT_EQ(detector.fetches.size(), DetectUPnP::kScanLimit);
        EXPECT_TRUE(log.Entries().empty()) << log.Dump();
        const ipaddress next(192, 0, 2, 11);
        detector.HandleSsdpReply("LOCATION: http://192.0.2.11/d.xml\r\n", kServer, next);
        // The list has reached the limit, so the next host gets no entry, and the log says so
        // once.
        EXPECT_EQ(detector.fetches.size(), DetectUPnP::kScanLimit);
        EXPECT_EQ(log.Count(LogUnexpected,
                            "UPnP: 2048 devices in one scan; further devices are ignored"),
                  1u)
            << log.Dump();
    });
}

}  // namespace
