// A bounded, blocking message queue: what the manager and the host's posting threads share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace quillon {

class message {
public:
    explicit message(int id, long param = 0) : id(id), param(param) {}
    virtual ~message() = default;

    int id;
    long param;
};

class msgqueue {
public:
    explicit msgqueue(std::size_t limit);
    virtual ~msgqueue();
    msgqueue(const msgqueue&) = delete;
    msgqueue& operator=(const msgqueue&) = delete;

    // Takes ownership of msg. Waits, with no time limit, while the queue is full. False when
    // the queue refuses posts: msg is then deleted.
    bool post(message* msg);

    // From now on every post is refused, also one that is waiting for room, so nothing that
    // posts is left inside the queue once its owner is about to go.
    void refuseposts();

    // Handles the messages that are queued when it starts, in order, each outside the lock,
    // so that a host posting without pause cannot keep the caller here for ever.
    void processmsgs();

    std::size_t count() const;
    std::size_t limit() const { return limit_; }

protected:
    virtual void msghandler(message& msg);
    void defhandler(message& msg);

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable notFull_;
    std::deque<message*> queue_;
    bool refusing_ = false;
};

}  // namespace quillon
