#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ZorurAzaSpeech {

// Lets one on-device analysis run at a time in the whole process, serving
// callers in the order in which they asked. The turn passes straight from
// one holder to the next waiting caller, so a newcomer never slips in
// between. A waiting caller's thread waits.
class SpeechSessions {
public:
    // The one object of the process, made on first use.
    static SpeechSessions& shared();

    // Runs `work` when it is this caller's turn and answers its result; the
    // turn is handed on however the work ends.
    template <class Work>
    auto run(Work&& work) -> decltype(work()) {
        Turn turn(*this);
        return work();
    }

    // Whether a caller holds the turn, and how many wait for it.
    bool busy() const;
    std::size_t waiting() const;

private:
    class Turn {
    public:
        explicit Turn(SpeechSessions& sessions);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        SpeechSessions& sessions_;
    };

    mutable std::mutex mutex_;
    std::condition_variable turnChanged_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace ZorurAzaSpeech
