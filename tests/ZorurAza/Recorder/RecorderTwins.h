#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Recorder/AudioSource.h"
#include "ZorurAza/Recorder/SpeechDetector.h"
#include "ZorurAza/Recording/VoiceEvent.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace TestSupport {

// A source the test drives: push() hands a block to the sink on the calling
// thread. It keeps the sink after stop() so a test can deliver a late block.
class ManualSource final : public ZorurAza::AudioSource {
public:
    void start(ZorurAza::AudioSink sink) override {
        ++starts;
        if (failStart) throw std::runtime_error("the input is busy");
        sink_ = std::move(sink);
        running = true;
    }
    void stop() override {
        ++stops;
        running = false;
    }
    void push(std::size_t count, std::int16_t value = 1000) {
        std::vector<std::int16_t> block(count, value);
        sink_(block);
    }
    // Milliseconds of audio, in blocks of 100 ms.
    void pushMs(std::int64_t ms, std::int16_t value = 1000) {
        for (std::int64_t at = 0; at < ms; at += 100)
            push(static_cast<std::size_t>(std::min<std::int64_t>(100, ms - at) * 16), value);
    }

    bool failStart = false;
    bool running = false;
    int starts = 0;
    int stops = 0;

private:
    ZorurAza::AudioSink sink_;
};

// Plays samples as fast as they are taken: on a thread of its own, each
// block of 100 ms goes to the sink as soon as the sink has returned from the
// one before. After the last sample it keeps time with blocks of zeros.
// Stopping joins the thread (never call stop from inside the sink).
class RapidSource final : public ZorurAza::AudioSource {
public:
    explicit RapidSource(std::vector<std::int16_t> samples) : samples_(std::move(samples)) {}
    ~RapidSource() override { stop(); }

    void start(ZorurAza::AudioSink sink) override {
        stop();
        stopping_ = false;
        thread_ = std::thread([this, sink = std::move(sink)] {
            std::size_t at = 0;
            std::vector<std::int16_t> block(1600, 0);
            while (!stopping_) {
                const auto count = std::min(block.size(), samples_.size() - std::min(at, samples_.size()));
                std::fill(std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at), count, block.begin()),
                          block.end(), 0);
                at += count;
                sink(block);
            }
        });
    }
    void stop() override {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<std::int16_t> samples_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A detector the test drives: say() reports a window as the detector would.
class ScriptedDetector final : public ZorurAza::SpeechDetector {
public:
    void start(Window window) override {
        if (failStart) throw std::runtime_error("no classifier");
        std::lock_guard guard(lock_);
        window_ = std::move(window);
        started = true;
    }
    void feed(std::span<const std::int16_t> samples) override {
        std::lock_guard guard(lock_);
        fedSamples += static_cast<std::int64_t>(samples.size());
    }
    void finish() override {
        std::lock_guard guard(lock_);
        window_ = nullptr;
        finished = true;
    }
    void say(bool isSpeech, std::int64_t fromMs, std::int64_t toMs) {
        Window call;
        {
            std::lock_guard guard(lock_);
            call = window_;
        }
        if (call) call(isSpeech, fromMs, toMs);
    }
    // Non-speech windows of 960 ms every 480 ms from `fromMs` up to `toMs`.
    void quietUntil(std::int64_t fromMs, std::int64_t toMs) {
        for (std::int64_t at = fromMs; at + 960 <= toMs; at += 480)
            say(false, at, at + 960);
    }
    Window heldWindow() {
        std::lock_guard guard(lock_);
        return window_;
    }

    bool failStart = false;
    bool started = false;
    bool finished = false;
    std::int64_t fedSamples = 0;

private:
    std::mutex lock_;
    Window window_;
};

// The events a recorder raised, with a wait for the next one.
class EventLog {
public:
    void add(const std::string& id, ZorurAza::VoiceEvent event) {
        {
            std::lock_guard guard(lock_);
            events_.push_back({id, event});
        }
        changed_.notify_all();
    }
    std::vector<std::pair<std::string, ZorurAza::VoiceEvent>> events() {
        std::lock_guard guard(lock_);
        return events_;
    }
    // Waits until `count` events have come; false after `limit`.
    bool waitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return events_.size() >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, ZorurAza::VoiceEvent>> events_;
};

// A capture store in a fresh folder: "store.sqlite" and the "Audio" folder.
struct StoreFolder {
    TestSupport::TemporaryFolder folder;
    std::shared_ptr<ZorurAza::CaptureStore> store = std::make_shared<ZorurAza::CaptureStore>(
        ZorurAza::CaptureStore::openDatabase(folder.path() / "store.sqlite"), folder.path() / "Audio");

    std::filesystem::path audio(const std::string& name) const { return store->audioDir() / name; }
};

}  // namespace TestSupport
