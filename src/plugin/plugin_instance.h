// The one plug-in instance through which the entry points reach the manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

class IPAddrMgr;

class DetectionPluginInstance {
public:
    // How long DestroyManager waits for the calls still using the manager. A cycle of the
    // loop waits at most a second before it looks at the stop flag again; five leave room for
    // the messages of that cycle, while a loop that does not come back within them cannot
    // hold the host's unload for ever.
    static constexpr std::chrono::seconds kUnloadWait{5};

    virtual uint32_t GetModuleId() = 0;
    virtual const char* GetName() = 0;
    virtual const char* GetConfigFileName() = 0;
    virtual uint32_t GetLoadFlags() { return 0; }
    virtual int RegisterModule();
    virtual void OnClose() {}
    virtual void OnUnload() {}
    virtual IPAddrMgr* CreateManager();
    // Stops the manager's loop, makes it refuse posts and lets go of it: it is freed once no
    // call uses it any more. Waits up to kUnloadWait for that and logs when it was not so.
    virtual void DestroyManager();
    virtual IPAddrMgr* GetManager();

    // The manager, kept alive for as long as the caller holds the result even when
    // DestroyManager runs meanwhile; null when there is none. Every entry point that calls
    // into the manager from a host thread holds it so.
    std::shared_ptr<IPAddrMgr> UseManager();

protected:
    DetectionPluginInstance() = default;
    ~DetectionPluginInstance() = default;

private:
    struct Release;

    std::mutex managerMutex_;  // for the two pointers, never held while the manager works
    std::shared_ptr<IPAddrMgr> manager_;
    std::shared_ptr<Release> release_;  // told when manager_'s manager has been freed
};

class QuillonInstance : public DetectionPluginInstance {
public:
    static QuillonInstance& Instance();

    uint32_t GetModuleId() override;
    const char* GetName() override;
    const char* GetConfigFileName() override;
    uint32_t GetLoadFlags() override;
};
