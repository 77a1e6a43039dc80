/*
 * Runs posted functions one after another on a detached thread. The queue object and its thread
 * share one State, so the thread can go on after the object is destroyed from within a piece of
 * work. Posting appends under the lock and wakes the thread; a synchronous call posts a wrapper
 * and blocks on its future.
 */
#include "ZorurAza/Recorder/SerialQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace ZorurAza {

struct SerialQueue::State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool closing = false;
    std::thread::id thread;

    void run(const std::string& label) {
        // Thread names hold at most 15 characters.
        pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [&] { return closing || !work.empty(); });
                // Closing alone does not end the loop: work still waiting is taken first, and only
                // an empty deque lets the thread return.
                if (work.empty()) return;
                next = std::move(work.front());
                work.pop_front();
            }
            // Runs with the lock released, so that the work can itself post more or ask isCurrent.
            next();
        }
    }
};

SerialQueue::SerialQueue(std::string label) : label(std::move(label)), state_(std::make_shared<State>()) {
    std::thread thread([state = state_, name = this->label] { state->run(name); });
    {
        std::lock_guard guard(state_->lock);
        state_->thread = thread.get_id();
    }
    thread.detach();
}

SerialQueue::~SerialQueue() {
    // Work already posted still runs; the thread ends once it is done. Waits
    // for that unless dropped from the queue's own thread.
    if (isCurrent()) {
        std::lock_guard guard(state_->lock);
        // No wake is needed: the queue's thread is the one running here and sees the flag when it
        // next checks.
        state_->closing = true;
        return;
    }
    auto ended = std::make_shared<std::promise<void>>();
    auto done = ended->get_future();
    {
        std::lock_guard guard(state_->lock);
        state_->closing = true;
        state_->work.push_back([ended] { ended->set_value(); });
    }
    state_->wake.notify_one();
    done.wait();
}

void SerialQueue::async(std::function<void()> work) {
    {
        std::lock_guard guard(state_->lock);
        state_->work.push_back(std::move(work));
    }
    state_->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work) {
    // Posting and waiting here would block the only thread that could run the work.
    if (isCurrent()) {
        work();
        return;
    }
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    // Holding the work by reference is enough, since the caller stays blocked until it has run;
    // its exception comes back through get.
    async([&work, finished] {
        try {
            work();
            finished->set_value();
        } catch (...) {
            finished->set_exception(std::current_exception());
        }
    });
    done.get();
}

bool SerialQueue::isCurrent() const {
    std::lock_guard guard(state_->lock);
    return state_->thread == std::this_thread::get_id();
}

}  // namespace ZorurAza
