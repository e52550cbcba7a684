// The seven functions the host calls. No exception may leave any of them: the host is not
// C++ and would be torn down by one.
#include <exception>
#include <memory>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_interface.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"
#include "plugin/msg.h"
#include "plugin/plugin_instance.h"

namespace {

template <typename Body>
int Guarded(const char* entry, int onException, Body body)
{
    try {
        return body();
    } catch (const std::exception& e) {
        LogLine(LogFailure, "%s: exception: %s", entry, e.what());
    } catch (...) {
        LogLine(LogFailure, "%s: unknown exception", entry);
    }
    return onException;
}

QuillonInstance& Plugin()
{
    return QuillonInstance::Instance();
}

}  // namespace

extern "C" {

int Load(HostLoadParams* params, HostLoadResult* result)
{
    return Guarded("Load", -1, [&] {
        StoreHostCallback(params != nullptr ? params->callback : nullptr);
        if (result != nullptr) {
            result->moduleId = Plugin().GetModuleId();
            result->loadFlags = Plugin().GetLoadFlags();
            result->interfaceVersion = kInterfaceVersion;
        }
        return Plugin().CreateManager() != nullptr ? 0 : -1;
    });
}

int Unload()
{
    return Guarded("Unload", 0, [] {
        Plugin().DestroyManager();
        Plugin().OnUnload();
        return 0;
    });
}

// The host may call Unload on one thread while another is still in here: every call that
// reaches the manager holds it (UseManager), so it is never freed under the call.
int Open()
{
    return Guarded("Open", 0, [] {
        const std::shared_ptr<IPAddrMgr> manager = Plugin().UseManager();
        Plugin().RegisterModule();
        return 0;
    });
}

int Close()
{
    return Guarded("Close", 0, [] {
        Plugin().OnClose();
        if (const std::shared_ptr<IPAddrMgr> manager = Plugin().UseManager()) {
            manager->Stop();
        }
        return 0;
    });
}

int Read()
{
    return Guarded("Read", 0, [] {
        if (const std::shared_ptr<IPAddrMgr> manager = Plugin().UseManager()) {
            manager->Run();
        }
        return 0;
    });
}

int Write(HostWriteParams* params, HostWriteResult* result)
{
    return Guarded("Write", 0, [&] {
        if (params == nullptr || params->source == kModuleId || params->length == 0) {
            return 0;
        }
        const std::shared_ptr<IPAddrMgr> manager = Plugin().UseManager();
        if (manager == nullptr ||
            !manager->post(
                new Msg(MsgDeviceMessage, params->payload, params->length, params->source))) {
            return 0;
        }
        if (result != nullptr) {
            result->queued = 1;
        }
        return 0;
    });
}

int IOCTL(HostIoctlParams* params, HostIoctlResult* result)
{
    return Guarded("IOCTL", 0, [&] {
        if (params == nullptr || params->code != 2 || params->length == 0) {
            return 0;
        }
        const std::shared_ptr<IPAddrMgr> manager = Plugin().UseManager();
        if (manager == nullptr ||
            !manager->post(new Msg(MsgServerConfig, params->payload, params->length, 0))) {
            return 0;
        }
        if (result != nullptr) {
            result->queued = 1;
        }
        return 0;
    });
}

}  // extern "C"
