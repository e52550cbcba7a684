// A port's commands in order. The front is the executing command, or the next one to start;
// exactly one command of a port executes at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <typeinfo>

#include "portevents/command.h"

namespace ktCamDetect {

class CommandQueue {
public:
    using CommandPtr = std::shared_ptr<Command>;

    void Append(const CommandPtr& command);
    // Removes completed commands from the front and starts the next one when the manager lets
    // it; at most one is started per run.
    void Process();
    // Completes the executing command and runs the queue; true when a command remains.
    bool CompleteCurrent();
    // Right behind the front, before anything else waiting.
    void InsertNext(const CommandPtr& command);
    // Kinds are compared by exact dynamic type.
    bool ContainsWaiting(const std::type_info& kind) const;
    void RemoveWaiting(const std::type_info& kind);

    bool Empty() const { return commands_.empty(); }
    std::size_t Size() const { return commands_.size(); }
    // Null when empty.
    CommandPtr Front() const;
    // What a follower of the front command inherits: the front's trigger, none when empty.
    CommandTrigger FrontTrigger() const;
    const std::deque<CommandPtr>& Items() const { return commands_; }

private:
    std::deque<CommandPtr> commands_;
};

}  // namespace ktCamDetect
