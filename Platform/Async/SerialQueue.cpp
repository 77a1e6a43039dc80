#include "Platform/Async/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace Platform {

struct SerialQueue::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool closing = false;

    void run(const std::string& label) {
        // Thread names hold at most 15 characters.
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [&] { return closing || !work.empty(); });
                if (work.empty()) return;
                next = std::move(work.front());
                work.pop_front();
            }
            next();
        }
    }
};

SerialQueue::SerialQueue(std::string label) : label(std::move(label)), state_(std::make_shared<State>()) {
    // The thread holds the state too: dropped from its own work, the queue
    // goes while the thread still runs.
    std::lock_guard guard(state_->lock);
    thread_ = std::thread([state = state_, name = this->label] { state->run(name); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(state_->lock);
        state_->closing = true;
    }
    state_->wake.notify_one();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // it ends as soon as the running piece returns
        return;
    }
    thread_.join();
}

void SerialQueue::async(std::function<void()> work) {
    // The work may drop the queue before this returns: only the state, held
    // here, is touched after posting.
    const auto state = state_;
    {
        std::lock_guard guard(state->lock);
        state->work.push_back(std::move(work));
    }
    state->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> finished;
    auto done = finished.get_future();
    async([&work, &finished] {
        try {
            work();
            finished.set_value();
        } catch (const std::exception&) {
            // Carried to the waiting caller, which rethrows it.
            finished.set_exception(std::current_exception());
        }
    });
    done.get();
}

bool SerialQueue::isCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }

}  // namespace Platform
