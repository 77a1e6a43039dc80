/*
 * A ticket queue: each Turn draws a number and sleeps until serving_ reaches it, and its
 * destructor moves serving_ on by one.
 */
#include "ZorurAzaSpeech/SpeechSessions.h"

namespace ZorurAzaSpeech {

SpeechSessions& SpeechSessions::shared() {
    static SpeechSessions sessions;
    return sessions;
}

SpeechSessions::Turn::Turn(SpeechSessions& sessions) : sessions_(sessions) {
    std::unique_lock lock(sessions_.mutex_);
    auto ticket = sessions_.nextTicket_++;
    sessions_.turnChanged_.wait(lock, [&] { return sessions_.serving_ == ticket; });
}

SpeechSessions::Turn::~Turn() {
    {
        std::lock_guard lock(sessions_.mutex_);
        ++sessions_.serving_;
    }
    // Wakes every waiter, since notify_one might wake one whose ticket is not next.
    sessions_.turnChanged_.notify_all();
}

bool SpeechSessions::busy() const {
    std::lock_guard lock(mutex_);
    return nextTicket_ != serving_;
}

std::size_t SpeechSessions::waiting() const {
    std::lock_guard lock(mutex_);
    auto queued = nextTicket_ - serving_;
    // The holder is not counted: nextTicket_ 5 and serving_ 2 give 2 waiting.
    return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
}

}  // namespace ZorurAzaSpeech
