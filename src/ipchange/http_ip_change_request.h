// An IP change request that talks to its camera over HTTP: the request's fields give the HTTP
// client its host and credentials, and the client's outcome becomes the request's status. T is
// the kind of answer the camera's vendor gives.
#pragma once

#include <cstdint>

#include "ipchange/http_helper.h"
#include "ipchange/ip_change_request.h"
#include "plugin/host_messages.h"

namespace ktCamDetect {

// A setting a camera is only told about when the request names it.
inline void AppendIfSet(HttpParameters& parameters, const char* name, const std::string& value)
{
    if (!value.empty()) {
        parameters.emplace_back(name, value);
    }
}

template <typename T>
class HttpIpChangeRequest : public IpChangeRequest, public HttpHelper<T> {
public:
    using Transaction = typename HttpHelper<T>::Transaction;

    HttpIpChangeRequest(uint32_t plugin, const IpChangeParams& params, IPAddrMgr* mgr,
                        PortEvents* controller)
    {
        CopyParams(params);
        manager = mgr;
        owner = controller;
        pluginId = plugin;
        oem.clear();
        status = IpChangeReady;
        this->monitor.SetName("IPChange");
    }

    std::string GetUser() override { return username; }
    std::string GetPassword() override { return password; }
    std::string GetHost() override { return ipFrom; }
    int GetPort() override { return port; }
    bool IsResponseComplete() override { return false; }
    int GetRetrySeconds() override { return 30; }

    int FillFdSets(fd_set* read, fd_set* write, fd_set* except) override
    {
        return this->FillSocketSets(read, write, except);
    }

    int ProcessIo(fd_set* read, fd_set* write, fd_set* except) override
    {
        const int r = this->ProcessEvents(read, write, except);
        // Only a running request has an exchange whose outcome counts; anything that a
        // stopped one still hears must not overwrite its status.
        if (status != IpChangeRunning) {
            if (this->ErrorKind() != HttpErrorNone) {
                this->ClearError();
                StopHttpWork();
            }
            return r;
        }
        if (this->ErrorKind() != HttpErrorNone) {
            const int failure = HttpFailureStatus(this->ErrorKind(), this->ErrorCode());
            if (!this->transactions.empty()) {
                this->transactions.pop_front();
            }
            SetStatus(failure, std::string());
            return 1;
        }
        if (!this->transactions.empty()) {
            return r;
        }
        if (status >= 0 && r != 0) {
            SetStatus(IpChangeAccepted, std::string());
            LogLine(LogProgress,
                    "%s: Camera returned OK for Ip address change. Changing status to Verifying",
                    mac.c_str());
            return 1;
        }
        return r;
    }

    void Init(const IpChangeParams& params) override
    {
        IpChangeRequest::Init(params);
        this->monitor.Reset();
    }

    void StopHttpWork() override { this->DropTransactions(); }

    // The camera's HTTP port.
    uint16_t port = 80;

protected:
    // A vendor's next step, queued while the finished one is still at the front.
    void Queue(int32_t method, int32_t step, const HttpParameters& parameters,
               const std::string& body = std::string(), int32_t contentType = ContentNone)
    {
        Transaction transaction;
        transaction.method = method;
        transaction.step = step;
        transaction.parameters = parameters;
        transaction.body = body;
        transaction.contentType = contentType;
        this->transactions.push_back(transaction);
    }
};

}  // namespace ktCamDetect
