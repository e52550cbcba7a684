// Hands out the operating system's implementation of the services the port controllers use.
#pragma once

#include "netcfg/arp_manager.h"

namespace Varden_OSObjectFactory {

class OSObjectFactory {
public:
    virtual ~OSObjectFactory() = default;
    // The caller owns the result.
    virtual ArpManager* CreateArpManager() = 0;

    // The process's factory. Only the host's Read thread calls it, so it takes no lock.
    static OSObjectFactory& Instance();
    // Tests put their own factory in place; null brings the operating system's back. The
    // caller keeps ownership.
    static void SetInstance(OSObjectFactory* factory);
};

class LinuxOSObjectFactory : public OSObjectFactory {
public:
    ArpManager* CreateArpManager() override;
};

}  // namespace Varden_OSObjectFactory
