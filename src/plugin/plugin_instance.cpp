#include "plugin/plugin_instance.h"

#include <condition_variable>
#include <new>

#include "manager/ip_addr_mgr.h"
#include "plugin/host_messages.h"
#include "plugin/module_identity.h"

// Whoever lets go of a manager last frees it, and tells DestroyManager.
struct DetectionPluginInstance::Release {
    std::mutex mutex;
    std::condition_variable done;
    bool freed = false;

    void Free(IPAddrMgr* manager)
    {
        delete manager;
        std::lock_guard<std::mutex> lock(mutex);
        freed = true;
        done.notify_all();
    }
    bool WaitFreed(std::chrono::steady_clock::duration limit)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, limit, [this] { return freed; });
    }
};

IPAddrMgr* DetectionPluginInstance::CreateManager()
{
    std::lock_guard<std::mutex> lock(managerMutex_);
    if (manager_ == nullptr) {
        auto release = std::make_shared<Release>();
        IPAddrMgr* manager = new (std::nothrow) IPAddrMgr();
        if (manager == nullptr) {
            return nullptr;
        }
        // Should the count not be made, reset hands the manager to the deleter first.
        manager_.reset(manager, [release](IPAddrMgr* m) { release->Free(m); });
        release_ = std::move(release);
    }
    return manager_.get();
}

void DetectionPluginInstance::DestroyManager()
{
    std::shared_ptr<IPAddrMgr> manager;
    std::shared_ptr<Release> release;
    {
        std::lock_guard<std::mutex> lock(managerMutex_);
        manager = std::move(manager_);
        release = std::move(release_);
    }
    if (manager == nullptr) {
        return;
    }
    // Read returns only once the loop is stopped, and a Write waiting for room in a full
    // queue only once the queue refuses it: nothing would drain it any more.
    manager->Stop();
    manager->refuseposts();
    manager.reset();
    if (!release->WaitFreed(kUnloadWait)) {
        // Freeing it under a call that is still inside it would crash the host; the last
        // call to leave frees it instead.
        LogLine(LogFailure,
                "Unload: the manager is still in use after %d seconds; it is freed when the "
                "last call using it returns",
                static_cast<int>(kUnloadWait.count()));
    }
}

IPAddrMgr* DetectionPluginInstance::GetManager()
{
    std::lock_guard<std::mutex> lock(managerMutex_);
    return manager_.get();
}

std::shared_ptr<IPAddrMgr> DetectionPluginInstance::UseManager()
{
    std::lock_guard<std::mutex> lock(managerMutex_);
    return manager_;
}

QuillonInstance& QuillonInstance::Instance()
{
    static QuillonInstance instance;
    return instance;
}

uint32_t QuillonInstance::GetModuleId()
{
    return kModuleId;
}

const char* QuillonInstance::GetName()
{
    return kModuleName;
}

const char* QuillonInstance::GetConfigFileName()
{
    return kConfigFileName;
}

uint32_t QuillonInstance::GetLoadFlags()
{
    return kLoadFlags;
}
