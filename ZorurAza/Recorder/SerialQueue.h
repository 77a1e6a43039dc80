#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ZorurAza {

// A serial queue on a thread of its own: work posted with async runs in
// order, one piece at a time; sync runs work there and waits for it. The
// queue may be dropped from its own thread (the thread then ends by itself
// after the running piece).
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> work);
    // Called on the queue's own thread, runs the work at once.
    void sync(const std::function<void()>& work);
    bool isCurrent() const;

    const std::string label;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace ZorurAza
