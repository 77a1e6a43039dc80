#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Platform {

// A serial queue on a thread of its own: work posted with async runs in
// order, one piece at a time; sync runs work there and waits for it.
//
// Dropping the queue lets the work already posted run and then joins its
// thread. A thread cannot join itself: a queue dropped from its own work is
// the one case where the thread is let go, and it ends by itself right after
// that piece of work.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Runs the work on the queue and waits for it; its exception reaches the
    // caller. Called on the queue's own thread, runs the work at once.
    void sync(const std::function<void()>& work);
    bool isCurrent() const;

    const std::string label;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace Platform
