// A reply to the Sony enquiry, as anyone on the camera network may send one. The reply states
// the camera's address itself, so unlike the other parsers this one may replace the sender's
// address; everything else the shared checks hold it to.
#include <arpa/inet.h>

#include "detection/vendors/sony_detection.h"
#include "support/udp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static qfuzz::FilingRun<SonyDetection> run;
    const quillon::DatagramView datagram(data, size);

    CameraRecord record = qfuzz::ArrivedRecord();
    std::string key;
    const bool accepted = SonyDetection::ParseReply(datagram, record, &key);

    CameraRecord again = qfuzz::ArrivedRecord();
    std::string againKey;
    FUZZ_CHECK(SonyDetection::ParseReply(datagram, again, &againKey) == accepted &&
                   qfuzz::SameRecord(record, again) && key == againKey,
               "a second parse of the same datagram differs");
    const CameraRecord arrived = qfuzz::ArrivedRecord();
    FUZZ_CHECK(record.adapterIp == arrived.adapterIp && record.pluginId == arrived.pluginId,
               "the parser changed what the reply loop set");
    FUZZ_CHECK(accepted || record.ip == arrived.ip, "a dropped reply changed the address");
    if (!accepted) {
        return 0;
    }
    FUZZ_CHECK(size >= 2 && data[0] == 0x02 && data[size - 1] == 0x03,
               "accepted without its frame");
    FUZZ_CHECK(key == record.mac, "key is not the MAC text: " + key);
    // Checked against the sender's address so that the shared key rule holds for the MAC.
    CameraRecord shared = record;
    shared.ip = arrived.ip;
    qfuzz::CheckAccepted(shared, key, size);
    run.File(key, record);
    return 0;
}
