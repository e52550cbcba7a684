#include "manager/ip_addr_mgr.h"

#include <exception>
#include <string>

#include <tinyxml.h>

#include "plugin/host_messages.h"
#include "plugin/msg.h"
#include "util/process_table.h"
#include "util/xml_parse.h"

IPAddrMgr::IPAddrMgr()
    : quillon::msgqueue(kQueueLimit), parseDocument(&quillon::ParseXml),
      waiter_(&ownWaiter_)
{
}

IPAddrMgr::~IPAddrMgr()
{
    try {
        deviceConfig.FlushPortHistory();
    } catch (...) {
        LogLine(LogFailure, "Error during write of %s. ", deviceConfig.PortHistoryFile().c_str());
    }
    portsByPoePort.clear();
    portsByMac.clear();
}

void IPAddrMgr::Run()
{
    while (!stopRequested.load()) {
        processmsgs();
        try {
            Poll();
        } catch (const std::exception& e) {
            LogLine(LogFailure, "Manager: exception in the adapter pass: %s", e.what());
        } catch (...) {
            LogLine(LogFailure, "Manager: unknown exception in the adapter pass");
        }
    }
}

void IPAddrMgr::Stop()
{
    stopRequested.store(true);
}

void IPAddrMgr::Poll()
{
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);

    if (networkKnown != 0 && !portsByMac.empty()) {
        int highest = -1;
        {
            const quillon::DaemonCheck::Pass daemonPass(quillon::SystemDaemonCheck());
            for (auto& entry : portsByMac) {
                const int fd = entry.second->FillFdSets(&readSet, &writeSet, &exceptSet);
                if (fd > highest) {
                    highest = fd;
                }
            }
        }
        if (highest != -1) {
            timeval timeout{1, 0};
            if (waiter_->Select(highest + 1, &readSet, &writeSet, &exceptSet, &timeout) < 0) {
                // An interrupted select() leaves the sets undefined; the pass sees nothing ready.
                FD_ZERO(&readSet);
                FD_ZERO(&writeSet);
                FD_ZERO(&exceptSet);
            }
        } else {
            waiter_->Sleep(kWaitMilliseconds);
        }
    } else {
        waiter_->Sleep(kWaitMilliseconds);
    }

    // The camera analysis and the additions change the history once per camera.
    PortHistoryBatch historyWrites(deviceConfig);
    for (auto& entry : portsByMac) {
        entry.second->Process(&readSet, &writeSet, &exceptSet);
    }
}

bool IPAddrMgr::MayExecuteCommand(const ktCamDetect::PortController* controller,
                                  const ktCamDetect::Command* command) const
{
    if (command == nullptr || !command->IsAddressCameras()) {
        return true;
    }
    for (const auto& entry : portsByMac) {
        if (entry.second.get() != controller && entry.second->IsAddressingInProgress()) {
            return false;
        }
    }
    return true;
}

namespace {

// False when the body was cut short by an exception.
template <typename Body>
bool Guarded(int id, Body body)
{
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        LogLine(LogFailure, "Manager: exception while handling message %d: %s", id, e.what());
    } catch (...) {
        LogLine(LogFailure, "Manager: unknown exception while handling message %d", id);
    }
    return false;
}

}  // namespace

void IPAddrMgr::msghandler(quillon::message& msg)
{
    if (msg.id < MsgServerConfig || msg.id > 4) {
        defhandler(msg);
        return;
    }
    auto& hostMsg = static_cast<Msg&>(msg);
    TiXmlDocument document;
    const bool parsed = Guarded(msg.id, [&] {
        std::string text;
        if (hostMsg.payload != nullptr) {
            text.assign(hostMsg.payload, hostMsg.length);
        }
        std::string error;
        if (!parseDocument(document, text, &error)) {
            // TinyXML keeps what it parsed before the fault; half a configuration must not be
            // acted on, so a broken document counts as an empty one.
            document.Clear();
            LogLine(LogUnexpected, "Manager: host message %d ignored: %s", msg.id, error.c_str());
        }
    });
    if (!parsed) {
        // A parse cut short leaves a half-built tree, as a parse error does.
        document.Clear();
    }
    // From here on only the copy is used; the host gets its buffer back whatever the parse did.
    ReleaseHostBuffer(hostMsg.payload);
    Guarded(msg.id, [&] {
        if (msg.id == MsgServerConfig) {
            OnServerConfig(document);
        } else if (msg.id == MsgDeviceMessage) {
            OnDeviceMessage(document);
        }
    });
}

