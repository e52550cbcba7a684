#include "detection/vendors/canon_detection.h"

namespace {

constexpr uint16_t kRemotePort = 52220;
constexpr uint16_t kLocalPort = 52220;
constexpr uint32_t kPluginId = 0x250000;
constexpr std::size_t kReceiveBuffer = 65535;

// Sent with its terminating NUL.
constexpr char kProbe[] = "MV-SEARCH * HTTPU\r\nST: VB\r\nOPTION: HOSTNAME";

constexpr char kStatusLine[] = "HTTPU 200 OK";
constexpr char kServerField[] = "SERVER:";
// Matches HOST: as well, whose value is the camera's host name.
constexpr char kNameField[] = "ST:";

constexpr char kLineBreaks[] = "\r\n";
constexpr char kBlanks[] = " \r\n";
constexpr char kVersionSeparator[] = "/";

// Cuts a text into tokens as strtok_r does: every call names its delimiters, skips leading
// ones and consumes the one that ends the token; all calls share one position.
class Tokenizer {
public:
    explicit Tokenizer(const std::string& text) : text_(text) {}

    bool Next(const char* delimiters, std::string* token)
    {
        const std::size_t start = text_.find_first_not_of(delimiters, position_);
        if (start == std::string::npos) {
            position_ = text_.size();
            return false;
        }
        std::size_t end = text_.find_first_of(delimiters, start);
        if (end == std::string::npos) {
            end = text_.size();
            position_ = end;
        } else {
            position_ = end + 1;
        }
        *token = text_.substr(start, end - start);
        return true;
    }

private:
    const std::string& text_;
    std::size_t position_ = 0;
};

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

CanonDetection::CanonDetection(ktCamDetect::PortEvents& owner) : UDPCameraDetection(owner) {}

const char* CanonDetection::Name() const
{
    return "Canon";
}

bool CanonDetection::SendProbe()
{
    return SendDetectionPacket(kProbe, sizeof kProbe, kRemotePort, kLocalPort,
                               quillon::ipaddress(255, 255, 255, 255));
}

int CanonDetection::ProcessReadable(fd_set* read, fd_set* /*write*/, fd_set* /*except*/)
{
    return FileReplies(read, kReceiveBuffer, kPluginId, &CanonDetection::ParseReply,
                       OnReceiveError::StopReading);
}

bool CanonDetection::ParseReply(const quillon::DatagramView& datagram, CameraRecord& record,
                                std::string* key)
{
    const std::string text = datagram.Text(0);
    Tokenizer tokens(text);
    std::string token;
    if (!tokens.Next(kLineBreaks, &token) || !Contains(token, kStatusLine)) {
        return false;
    }
    // Bounded by the text: every step consumes at least one character.
    while (tokens.Next(kBlanks, &token)) {
        std::string value;
        if (Contains(token, kServerField)) {
            if (tokens.Next(kVersionSeparator, &value)) {
                record.model = value;
            }
            if (tokens.Next(kLineBreaks, &value)) {
                record.firmware = value;
            }
        } else if (Contains(token, kNameField)) {
            if (tokens.Next(kLineBreaks, &value)) {
                record.name = value;
            }
        }
    }
    if (record.name.empty() || record.model.empty() || record.firmware.empty()) {
        return false;
    }
    // The camera's address keys it: the reply carries no MAC.
    *key = AddressKey(record.ip);
    return true;
}
