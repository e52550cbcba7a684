// Reading one camera's answer to the WS-Discovery probe and choosing its driver: the work the
// ONVIF detector does for every reply it files. The reply is of the size and shape cameras in
// the field send, as the simulated fleet sends it.
#include <benchmark/benchmark.h>

#include <string>

#include "detection/vendors/onvif_classification.h"

namespace {

const char kReply[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\" "
    "xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:wsdd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
    "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
    "<SOAP-ENV:Header><wsa:MessageID>urn:uuid:5f5a69c2-e0ae-11e1-8000-00005e000123"
    "</wsa:MessageID><wsa:RelatesTo>urn:uuid:0b8e4f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b"
    "</wsa:RelatesTo><wsa:To SOAP-ENV:mustUnderstand=\"true\">http://"
    "schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>"
    "<wsa:Action SOAP-ENV:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/"
    "discovery/ProbeMatches</wsa:Action><wsdd:AppSequence InstanceId=\"1\" "
    "MessageNumber=\"291\"/></SOAP-ENV:Header><SOAP-ENV:Body>"
    "<wsdd:ProbeMatches><wsdd:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:"
    "5f5a69c2-e0ae-11e1-8000-00005e000123</wsa:Address></wsa:EndpointReference>"
    "<wsdd:Types>dn:NetworkVideoTransmitter tds:Device</wsdd:Types>"
    "<wsdd:Scopes>onvif://www.onvif.org/type/video_encoder "
    "onvif://www.onvif.org/type/audio_encoder onvif://www.onvif.org/type/ptz "
    "onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/Profile/T "
    "onvif://www.onvif.org/location/country/nowhere onvif://www.onvif.org/name/Camera%20291 "
    "onvif://www.onvif.org/hardware/IPC-102</wsdd:Scopes><wsdd:XAddrs>http://198.18.2.42"
    "/onvif/device_service</wsdd:XAddrs><wsdd:MetadataVersion>1</wsdd:MetadataVersion>"
    "</wsdd:ProbeMatch></wsdd:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The record as the detector queues it: the reply's text and nothing read from it yet.
void BM_ClassifyOnvifReply(benchmark::State& state)
{
    ProbeMatchReader reader;
    for (auto _ : state) {
        CameraRecord record;
        record.rawText.assign(kReply, sizeof kReply - 1);
        const auto choice = ClassifyOnvifCamera(record, reader);
        if (!choice || record.mac.empty()) {
            state.SkipWithError("the reply was not filed");
            break;
        }
        benchmark::DoNotOptimize(record.mac.data());
    }
    state.counters["bytes"] = static_cast<double>(sizeof kReply - 1);
}
BENCHMARK(BM_ClassifyOnvifReply)->Unit(benchmark::kMicrosecond);

}  // namespace
