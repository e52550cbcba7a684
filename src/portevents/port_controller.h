// What the manager asks of an adapter's controller. The manager talks to controllers only
// through this interface, so its loop can be driven by any controller.
#pragma once

#include <sys/select.h>

namespace ktCamDetect {

class PortController {
public:
    virtual ~PortController() = default;

    // Adds the controller's descriptors to the sets; returns the highest of them, or -1.
    virtual int FillFdSets(fd_set* read, fd_set* write, fd_set* except) = 0;
    // One pass after the wait; the sets hold the ready descriptors, or nothing after a sleep.
    virtual void Process(fd_set* read, fd_set* write, fd_set* except) = 0;
    virtual bool IsAddressingInProgress() const = 0;
};

}  // namespace ktCamDetect
