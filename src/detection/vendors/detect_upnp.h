// UPnP devices answer an SSDP search with their unique id and the URL of their description;
// the description, fetched over HTTP, tells whether the device is a camera and which host
// plug-in takes it. A device whose description does not arrive is still reported from its
// answer alone.
#pragma once

#include <array>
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
    // The HTTP request until it has been handed to the stream, then the response so far; freed
    // once the connection is closed.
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
    // Every byte the response brought, NUL bytes included; text keeps only what a parser reads.
    std::size_t received = 0;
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
    // The bytes the fetches hold on the heap for requests and responses.
    std::size_t HeldBytes() const;

    static SsdpAnswer ParseSsdpAnswer(const std::string& datagram);
    static std::string DescriptionRequest(const std::string& path, const std::string& host);

    // Fetches at once; the others wait for a free slot.
    static constexpr std::size_t kMaxOpenFetches = 32;
    // Fetches and results of one scan together.
    static constexpr std::size_t kScanLimit = kMaxResultsPerScan;
    static constexpr uint32_t kConnectLimitMs = 10000;
    static constexpr uint32_t kResponseLimitMs = 10000;
    static constexpr std::size_t kMaxDescription = 256 * 1024;
    // A device id longer than this is cut: anyone may answer, and the id becomes the key and,
    // without a MAC, the model of the device's record.
    static constexpr std::size_t kMaxUuid = 128;
    // Datagrams read from one readable socket in one pass.
    static constexpr int kDatagramsPerPass = 64;

    std::vector<std::unique_ptr<PendingDescriptionFetch>> fetches;
    ManufacturerTable manufacturerTable;

protected:
    // Creates the fetch's stream and starts its connection; throws SocketError when it cannot
    // be started.
    virtual std::unique_ptr<quillon::TcpStream> OpenStream(const std::string& host, long port);

private:
    // Why an answer is not fetched; each reason is logged once per scan.
    enum class Refusal {
        NoUrl,
        NotNumeric,
        NotCameraAddress,
        ServerAddress,
        NotSender,
        ControlCharacter,
        ScanFull,
        // The connection could not even be started; the fetch stays, closed.
        OpenFailed,
        Count,
    };
    // Why a fetch of an accepted answer ended without its description; an answer can name any
    // address that refuses or stalls, so these too are logged once per scan.
    enum class FetchFailure {
        SocketException,
        ResponseTimeout,
        ConnectTimeout,
        ReceiveError,
        TooLong,
        WriteError,
        Count,
    };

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
    // Closes the connection and frees what the fetch held for it.
    static void Close(PendingDescriptionFetch& fetch);
    bool RefusedLocation(const SsdpAnswer& answer, const quillon::ipaddress& sender);
    // True for an address of one of the server's adapters or an adapter's subnet broadcast.
    bool IsServerAddress(const quillon::ipaddress& address) const;
    void Refuse(Refusal reason, int level, const std::string& line);
    void ResetRefusals();
    // Counts the failure; true for the first of its kind in the scan, which is logged.
    bool FirstFetchFailure(FetchFailure reason);
    int ReadSockets(const fd_set* read, std::vector<char>& buffer);

    std::array<bool, static_cast<std::size_t>(Refusal::Count)> refusalLogged_{};
    // Answers refused since the scan began.
    unsigned refusedAnswers_ = 0;
    std::array<bool, static_cast<std::size_t>(FetchFailure::Count)> fetchFailureLogged_{};
    unsigned failedFetches_ = 0;
    // Records filed from an answer alone, for a second device at a fetched host; with the
    // fetches they are the devices of the scan.
    std::size_t answerOnlyDevices_ = 0;
};
