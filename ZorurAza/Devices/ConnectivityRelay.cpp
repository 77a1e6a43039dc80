/*
 * Sends an audio file over the transport to be transcribed and blocks the caller until the answer
 * arrives, the wait runs out or a stop is requested. transcribe looks in the inbox, sends if
 * needed and waits; receive stores an answer, then takes that capture's waiters out of waiters_
 * and resumes them. Whoever removes a waiter from that map under lock_ decides how its wait ends.
 * An answer that finds no waiter goes to the callback.
 */
#include "ZorurAza/Devices/ConnectivityRelay.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Async/Deadline.h"
#include "Platform/Crypto/Uuid.h"
#include "ZorurAza/Transcription/RelayError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace ZorurAza {

// One blocked call. The condition variable is the _any kind because the wait takes a stop token.
struct ConnectivityRelay::Waiter {
    std::mutex lock;
    std::condition_variable_any resumed;
    bool done = false;
    std::optional<RelayMessage> answer;

    void resume(std::optional<RelayMessage> message) {
        std::lock_guard guard(lock);
        answer = std::move(message);
        done = true;
        resumed.notify_all();
    }
};

ConnectivityRelay::ConnectivityRelay(RelayTransport& transport, RelayInbox& inbox, double wait, Clock now)
    : transport_(transport), inbox_(inbox), wait_(wait), now_(std::move(now)) {}

bool ConnectivityRelay::reachable() const { return transport_.isReachable() || !inbox_.isEmpty(); }

std::string ConnectivityRelay::transcribe(const std::filesystem::path& audio, const CaptureLanguage& language,
                                          std::stop_token stop) {
    // The file name without its extension ties the answer to the request: b7.m4a waits for capture
    // b7.
    const std::string capture = audio.stem().string();
    // An answer left from an earlier call is used even when the transport is out of reach.
    if (auto waiting = inbox_.answer(capture)) return settle(*waiting);
    if (!transport_.isReachable()) throw RelayError::notNear();
    // A transfer still pending from an earlier call is waited for and not sent again.
    if (!transport_.isPending(capture)) transport_.send(audio, RelayMessage::transcribe(capture, language));
    auto answer = waitForAnswer(capture, stop);
    if (!answer) throw RelayError::noAnswer(wait_);
    return settle(*answer);
}

std::optional<RelayMessage> ConnectivityRelay::waitForAnswer(const std::string& capture, std::stop_token stop) {
    auto waiter = std::make_shared<Waiter>();
    const std::string key = Platform::newUuid();
    {
        std::lock_guard guard(lock_);
        // Looked at again under both locks, so an answer stored since the
        // first look is not missed.
        if (auto there = inbox_.answer(capture)) return there;
        // receive stores its answer before it takes lock_, so an answer the look above missed will
        // find this waiter. The key lets several calls wait for one capture.
        waiters_[capture][key] = waiter;
    }
    // A wait too long for the clock ends at the end of time: for ever.
    const auto deadline = Platform::deadlineAfter(now_(), wait_).value_or(Platform::SystemTime::max());
    std::unique_lock guard(waiter->lock);
    while (!waiter->done) {
        auto left = deadline - now_();
        if (left <= Platform::SystemTime::duration::zero()) {
            guard.unlock();
            // Success means no answer has claimed the waiter, so the timeout stands. The waiter's
            // lock is released first, so that it is never held while lock_ is taken.
            if (unregister(capture, key)) return std::nullopt;
            guard.lock();
            // An answer took it first and is resuming it now.
            waiter->resumed.wait(guard, [&] { return waiter->done; });
            break;
        }
        // Steps of at most half a second make the loop read now_ again: with 1.2 s left and a
        // clock in real time, it waits about 500, 500 and 200 ms.
        auto step = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(500));
        waiter->resumed.wait_for(guard, stop, step, [&] { return waiter->done; });
        // An answer that is already in wins over a stop request.
        if (!waiter->done && stop.stop_requested()) {
            guard.unlock();
            if (unregister(capture, key)) throw Platform::Cancelled();
            guard.lock();
            waiter->resumed.wait(guard, [&] { return waiter->done; });
        }
    }
    return waiter->answer;
}

// False tells the caller that receive has already taken the waiter and will resume it.
bool ConnectivityRelay::unregister(const std::string& capture, const std::string& key) {
    std::lock_guard guard(lock_);
    auto forCapture = waiters_.find(capture);
    if (forCapture == waiters_.end()) return false;
    bool removed = forCapture->second.erase(key) > 0;
    // Dropped when empty, so the map keeps only captures that someone waits for.
    if (forCapture->second.empty()) waiters_.erase(forCapture);
    return removed;
}

std::string ConnectivityRelay::settle(const RelayMessage& answer) {
    switch (answer.kind()) {
        case RelayMessage::Kind::transcript:
            inbox_.remove(answer.capture());
            return answer.text();
        case RelayMessage::Kind::failed:
            // A failure leaves the inbox as well, so the next call for this capture can send again
            // and does not meet the old error.
            inbox_.remove(answer.capture());
            throw RelayError::phone(answer.text());
        case RelayMessage::Kind::transcribe:
            break;
    }
    throw RelayError::unexpected();
}

void ConnectivityRelay::receive(const nlohmann::json& dictionary) {
    auto message = RelayMessage::from(dictionary);
    // Only answers belong in the inbox; a request, or a dictionary that gives no message, is
    // dropped.
    if (!message || message->kind() == RelayMessage::Kind::transcribe) return;
    // Kept before anyone is woken: a waiter that expires meanwhile finds it
    // at its next transcription.
    inbox_.put(*message);
    std::map<std::string, std::shared_ptr<Waiter>> woken;
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard guard(lock_);
        if (auto found = waiters_.find(message->capture()); found != waiters_.end()) {
            // Taking the whole group under lock_ makes unregister fail for these waiters, which
            // then wait for resume.
            woken = std::move(found->second);
            waiters_.erase(found);
        }
        // Copied out, so that it runs without lock_ held and may itself call setOnAnswer.
        callback = onAnswer_;
    }
    if (woken.empty()) {
        if (callback) callback(message->capture());
        return;
    }
    for (auto& [key, waiter] : woken)
        waiter->resume(*message);
}

std::function<void(const std::string&)> ConnectivityRelay::onAnswer() const {
    std::lock_guard guard(lock_);
    return onAnswer_;
}

void ConnectivityRelay::setOnAnswer(std::function<void(const std::string&)> callback) {
    std::lock_guard guard(lock_);
    onAnswer_ = std::move(callback);
}

}  // namespace ZorurAza
