#include "portevents/command_queue.h"

namespace ktCamDetect {

void CommandQueue::Append(const CommandPtr& command)
{
    commands_.push_back(command);
}

void CommandQueue::Process()
{
    while (!commands_.empty()) {
        // Held here, so the command outlives its own removal by something its Execute calls.
        const CommandPtr front = commands_.front();
        if (front->status == Executing) {
            return;
        }
        if (front->status == Done) {
            commands_.pop_front();
            continue;
        }
        if (!front->MayExecute()) {
            return;
        }
        front->status = Executing;
        front->Execute();
        return;
    }
}

bool CommandQueue::CompleteCurrent()
{
    if (commands_.empty()) {
        return false;
    }
    if (commands_.front()->status == Executing) {
        commands_.front()->status = Done;
    }
    Process();
    return !commands_.empty();
}

void CommandQueue::InsertNext(const CommandPtr& command)
{
    if (commands_.empty()) {
        commands_.push_back(command);
        return;
    }
    commands_.insert(commands_.begin() + 1, command);
}

bool CommandQueue::ContainsWaiting(const std::type_info& kind) const
{
    for (const auto& command : commands_) {
        // Bound to a reference first: typeid of a dereferenced smart pointer is an
        // evaluated expression, which clang warns about.
        const Command& queued = *command;
        if (typeid(queued) == kind && queued.status != Executing) {
            return true;
        }
    }
    return false;
}

void CommandQueue::RemoveWaiting(const std::type_info& kind)
{
    for (auto it = commands_.begin(); it != commands_.end();) {
        const Command& queued = **it;
        if (typeid(queued) == kind && queued.status != Executing) {
            it = commands_.erase(it);
        } else {
            ++it;
        }
    }
}

CommandQueue::CommandPtr CommandQueue::Front() const
{
    return commands_.empty() ? nullptr : commands_.front();
}

CommandTrigger CommandQueue::FrontTrigger() const
{
    return commands_.empty() ? TriggerNone : commands_.front()->trigger;
}

}  // namespace ktCamDetect
