#include "util/msgqueue.h"

#include <memory>

namespace quillon {

msgqueue::msgqueue(std::size_t limit) : limit_(limit) {}

msgqueue::~msgqueue()
{
    // Whatever is still queued dies with the queue; its payload belongs to whoever posted it.
    for (message* msg : queue_) {
        delete msg;
    }
}

bool msgqueue::post(message* msg)
{
    std::unique_ptr<message> owned(msg);
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [this] { return refusing_ || queue_.size() < limit_; });
    if (refusing_) {
        return false;
    }
    queue_.push_back(owned.release());
    return true;
}

void msgqueue::refuseposts()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refusing_ = true;
    }
    notFull_.notify_all();
}

void msgqueue::processmsgs()
{
    std::size_t todo = count();
    while (todo-- > 0) {
        std::unique_ptr<message> msg;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (queue_.empty()) {
                return;
            }
            msg.reset(queue_.front());
            queue_.pop_front();
        }
        notFull_.notify_one();
        msghandler(*msg);
    }
}

std::size_t msgqueue::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void msgqueue::msghandler(message& msg)
{
    defhandler(msg);
}

void msgqueue::defhandler(message&) {}

}  // namespace quillon
