// UPnP devices answer an SSDP search with their unique id and the URL of their description;
// the description, fetched over HTTP, tells whether the device is a camera and which host
// plug-in takes it. A device whose description does not arrive is still reported from its
// answer alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/select.h>
#include <vector>

#include "detection/udp_camera_detection.h"
#include "detection/vendors/upnp_description.h"
#include "util/tcp_stream.h"

// One description fetch, from the SSDP answer to the closed connection.
struct PendingDescriptionFetch {
    // Null before the fetch has a connection slot and once its connection is closed.
    std::unique_ptr<quillon::TcpStream> stream;
    std::string host;
    quillon::ipaddress adapterAddress;
    // Chosen by the manufacturer table; empty until the description was handled.
    std::string pluginName;
    // The HTTP request until it has been handed to the stream, then the response so far.
    std::string text;
    // From the USN header; may be empty.
    std::string uuid;
    uint8_t requestPending = 1;
    // When the request was fully written.
    uint32_t requestTick = 0;

    long port = 0;
    // Waiting for a connection slot; the request is already in text.
    bool waiting = false;
    // When the connection was started.
    uint32_t connectTick = 0;
};

// What one SSDP answer names.
struct SsdpAnswer {
    std::string uuid;
    bool hasLocation = false;
    // False when the LOCATION line holds no "http://".
    bool hasUrl = false;
    std::string host;
    long port = 0;
    std::string path;
};

class DetectUPnP : public UDPCameraDetection {
public:
    explicit DetectUPnP(ktCamDetect::PortEvents& owner);
    ~DetectUPnP() override;

    int PrepareSelect(fd_set* read, fd_set* write, fd_set* except) override;
    bool SendProbe() override;
    int ProcessReadable(fd_set* read, fd_set* write, fd_set* except) override;
    const char* Name() const override;
    const char* NameFor(const std::string& key) override;
    void FinishScan() override;
    void Stop() override;

    // One SSDP answer (the datagram up to its first NUL) from sender, received on the
    // adapter with that address.
    void HandleSsdpReply(const std::string& datagram, const quillon::ipaddress& adapterAddress,
                         const quillon::ipaddress& sender);
    // Files the record that the fetch's SSDP answer alone gives.
    void ReportFromUuid(const PendingDescriptionFetch& fetch);
    void CloseFetches();

    static SsdpAnswer ParseSsdpAnswer(const std::string& datagram);
    static std::string DescriptionRequest(const std::string& path, const std::string& host);

    // Fetches at once; the others wait for a free slot.
    static constexpr std::size_t kMaxOpenFetches = 32;
    // Fetches and results of one scan together.
    static constexpr std::size_t kScanLimit = kMaxResultsPerScan;
    static constexpr uint32_t kConnectLimitMs = 10000;
    static constexpr uint32_t kResponseLimitMs = 10000;
    static constexpr std::size_t kMaxDescription = 256 * 1024;
    // Datagrams read from one readable socket in one pass.
    static constexpr int kDatagramsPerPass = 64;

    std::vector<std::unique_ptr<PendingDescriptionFetch>> fetches;
    ManufacturerTable manufacturerTable;

private:
    std::size_t OpenFetches() const;
    void StartFetch(PendingDescriptionFetch& fetch);
    void StartWaitingFetches();
    void ServiceFetch(PendingDescriptionFetch& fetch, const fd_set* read, const fd_set* write,
                      const fd_set* except, std::vector<char>& buffer);
    void ReadResponse(PendingDescriptionFetch& fetch, std::vector<char>& buffer);
    void WriteRequest(PendingDescriptionFetch& fetch);
    void HandleDescription(PendingDescriptionFetch& fetch);
    // Ends the fetch with its fallback record.
    void GiveUp(PendingDescriptionFetch& fetch);
    bool RefusedLocation(const SsdpAnswer& answer, const quillon::ipaddress& sender);
    int ReadSockets(const fd_set* read, std::vector<char>& buffer);

    bool limitLogged_ = false;
};
