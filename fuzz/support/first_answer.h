// For the fuzz targets of the IP change requests: a request started, and its first step
// answered with the fuzzed body.
#pragma once

#include <string>
#include <utility>

#include "ipchange/http_responses.h"
#include "ipchange/ip_change_request.h"

namespace qfuzz {

// The answered step, and whether the request said the exchange is over.
template <typename Request>
std::pair<typename Request::Transaction, bool> AnswerFirstStep(Request& request,
                                                               const std::string& body)
{
    request.status = ktCamDetect::IpChangeRunning;
    request.Start();
    auto answer = request.Transactions().front();
    request.Transactions().pop_front();
    DeliverBody(answer.response, body);
    const bool done = request.OnTransactionDone(answer);
    return {answer, done};
}

}  // namespace qfuzz
