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
    // Never destroyed: controllers may still ask for it while static objects are torn down.
    static OSObjectFactory* const linuxFactory = new LinuxOSObjectFactory();
    return *linuxFactory;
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
