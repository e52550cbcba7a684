#include "plugin/plugin_instance.h"

#include <new>

#include "manager/ip_addr_mgr.h"
#include "plugin/module_identity.h"

IPAddrMgr* DetectionPluginInstance::CreateManager()
{
    if (manager_ == nullptr) {
        manager_ = new (std::nothrow) IPAddrMgr();
    }
    return manager_;
}

void DetectionPluginInstance::DestroyManager()
{
    delete manager_;
    manager_ = nullptr;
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
