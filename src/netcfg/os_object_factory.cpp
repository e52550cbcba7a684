#include "netcfg/os_object_factory.h"

namespace Varden_OSObjectFactory {

namespace {

OSObjectFactory* g_replacement = nullptr;

}  // namespace

OSObjectFactory& OSObjectFactory::Instance()
{
    if (g_replacement != nullptr) {
        return *g_replacement;
    }
    // An object, not a pointer to one: the host may unload and load the library again, and
    // every load would leave one behind. Controllers die with the manager in Unload, before it.
    static LinuxOSObjectFactory linuxFactory;
    return linuxFactory;
}

void OSObjectFactory::SetInstance(OSObjectFactory* factory)
{
    g_replacement = factory;
}

ArpManager* LinuxOSObjectFactory::CreateArpManager()
{
    return new LinuxArpManager();
}

}  // namespace Varden_OSObjectFactory
