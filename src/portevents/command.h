// A unit of a port's work that takes longer than one call.
#pragma once

namespace ktCamDetect {

class Command {
public:
    virtual ~Command() = default;
    virtual void Execute() = 0;
    // Re-addressing cameras is the one kind of command that must not run on two adapters at once.
    virtual bool IsAddressCameras() const { return false; }
};

}  // namespace ktCamDetect
