// The one plug-in instance through which the entry points reach the manager.
#pragma once

#include <cstdint>

class IPAddrMgr;

class DetectionPluginInstance {
public:
    virtual uint32_t GetModuleId() = 0;
    virtual const char* GetName() = 0;
    virtual const char* GetConfigFileName() = 0;
    virtual uint32_t GetLoadFlags() { return 0; }
    virtual int RegisterModule();
    virtual void OnClose() {}
    virtual void OnUnload() {}
    virtual IPAddrMgr* CreateManager();
    virtual void DestroyManager();
    virtual IPAddrMgr* GetManager() { return manager_; }

protected:
    DetectionPluginInstance() = default;
    ~DetectionPluginInstance() = default;

    IPAddrMgr* manager_ = nullptr;
};

class QuillonInstance : public DetectionPluginInstance {
public:
    static QuillonInstance& Instance();

    uint32_t GetModuleId() override;
    const char* GetName() override;
    const char* GetConfigFileName() override;
    uint32_t GetLoadFlags() override;
};
