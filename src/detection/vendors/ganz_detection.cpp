#include "detection/vendors/ganz_detection.h"

#include <cstring>

#include "plugin/host_messages.h"

namespace {

constexpr uint16_t kRemotePort = 58001;
constexpr uint16_t kLocalPort = 58002;
constexpr uint32_t kPluginId = 0x290000;
constexpr std::size_t kReceiveBuffer = 65535;

// Request and reply are one fixed-size block; everything after the leading 32-bit command is
// scrambled on the wire.
constexpr std::size_t kMessageLength = 596;
constexpr std::size_t kScrambledFrom = 4;
constexpr uint8_t kCommand[] = {0x01, 0x00, 0x00, 0x00};
constexpr std::size_t kAccountOffset = 4;
constexpr std::size_t kPasswordOffset = 12;
constexpr std::size_t kCredentialField = 8;
constexpr std::size_t kStatusOffset = 84;
// With its NUL.
constexpr char kStatusRequest[] = "get_status";

// Positions in the space-separated status text.
constexpr std::size_t kModelToken = 2;
constexpr std::size_t kNameToken = 6;
constexpr std::size_t kMacToken = 16;
constexpr std::size_t kFirmwareToken = 18;

// Each field holds at most seven characters and its NUL.
constexpr std::size_t kCredentialMax = kCredentialField - 1;

std::string& Account()
{
    static std::string account = GanzDetection::kDefaultAccount;
    return account;
}

std::string& Password()
{
    static std::string password = GanzDetection::kDefaultPassword;
    return password;
}

bool SetCredential(std::string& target, const std::string& value, const char* fallback,
                   const char* what)
{
    if (value.size() > kCredentialMax) {
        LogLine(LogUnexpected, "Ganz: discovery %s longer than %zu characters refused; the default "
                "is used.", what, kCredentialMax);
        target = fallback;
        return false;
    }
    target = value;
    return true;
}

void SetToken(const std::vector<std::string>& tokens, std::size_t index, std::string* field)
{
    if (index < tokens.size()) {
        *field = tokens[index];
    }
}

}  // namespace

const char* const GanzDetection::kDefaultAccount = "Walnut_";
const char* const GanzDetection::kDefaultPassword = "Plumb__";

GanzDetection::GanzDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* GanzDetection::Name() const
{
    return "Ganz";
}

bool GanzDetection::SetDiscoveryAccount(const std::string& account)
{
    return SetCredential(Account(), account, kDefaultAccount, "account");
}

bool GanzDetection::SetDiscoveryPassword(const std::string& password)
{
    return SetCredential(Password(), password, kDefaultPassword, "password");
}

const std::string& GanzDetection::DiscoveryAccount()
{
    return Account();
}

const std::string& GanzDetection::DiscoveryPassword()
{
    return Password();
}

void GanzDetection::Scramble(unsigned char* start, int length)
{
    for (int i = 0; i < length; ++i) {
        const unsigned b = start[i];
        start[i] = static_cast<unsigned char>(0xff ^ (((b >> 4) | (b << 4)) & 0xff));
    }
}

std::vector<std::string> GanzDetection::SplitText(const std::string& text)
{
    std::vector<std::string> tokens;
    std::size_t position = 0;
    for (;;) {
        const std::size_t start = text.find_first_not_of(' ', position);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t end = text.find(' ', start);
        tokens.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        position = end;
    }
    return tokens;
}

std::string GanzDetection::BuildRequest()
{
    std::string request(kMessageLength, '\0');
    std::memcpy(&request[0], kCommand, sizeof kCommand);
    // The setters keep both at most seven characters, so the NUL padding is always there.
    request.replace(kAccountOffset, Account().size(), Account());
    request.replace(kPasswordOffset, Password().size(), Password());
    request.replace(kStatusOffset, sizeof kStatusRequest, kStatusRequest, sizeof kStatusRequest);
    Scramble(reinterpret_cast<unsigned char*>(&request[kScrambledFrom]),
             static_cast<int>(kMessageLength - kScrambledFrom));
    return request;
}

bool GanzDetection::SendProbe()
{
    const std::string request = BuildRequest();
    return SendDetectionPacket(request.data(), request.size(), kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int GanzDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &GanzDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool GanzDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                               std::string* key)
{
    if (datagram.Length() != kMessageLength) {
        return false;
    }
    unsigned char reply[kMessageLength];
    std::memcpy(reply, datagram.Data(), kMessageLength);
    Scramble(reply + kScrambledFrom, static_cast<int>(kMessageLength - kScrambledFrom));
    const std::string status = quillon::DatagramView(reply, kMessageLength).Text(kStatusOffset);
    const std::vector<std::string> tokens = SplitText(status);
    SetToken(tokens, kModelToken, &record.model);
    SetToken(tokens, kNameToken, &record.name);
    SetToken(tokens, kMacToken, &record.mac);
    SetToken(tokens, kFirmwareToken, &record.firmware);
    // Even an empty MAC keys the record, so a later camera without one is not filed.
    *key = record.mac;
    return true;
}
