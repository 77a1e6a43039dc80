/*
 * Takes a hot key and records its answers, so that tests can wait for them on a manual executor.
 * Callbacks fill the fields while the executor runs, and the waiting methods run it until the
 * fields show what is awaited or ten seconds have passed.
 */
#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/HotKey/HotKey.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

// Takes the hot key and keeps what it answered.
struct HotKeyRecorder {
    Platform::ManualExecutor& executor;
    int presses = 0;
    std::vector<std::string> bound;
    std::optional<Platform::HotKey::NotRegistered> failed;
    // Declared last so that it is destroyed first, while the fields its callbacks write to still
    // exist.
    std::unique_ptr<Platform::HotKey> hotKey;

    HotKeyRecorder(Platform::ManualExecutor& executor, const std::map<std::string, std::string>& environment)
        : executor(executor) {
        Platform::HotKey::Answers answers;
        // The callbacks hold this object's address, so a recorder must not be copied or moved once
        // built.
        answers.pressed = [this] { ++presses; };
        answers.bound = [this](std::string trigger) { bound.push_back(std::move(trigger)); };
        answers.failed = [this](Platform::HotKey::NotRegistered refused) { failed = std::move(refused); };
        hotKey = Platform::HotKey::take(executor, std::move(answers), environment);
    }
    // Until the desktop answered one way or the other.
    bool answered() {
        // Earlier answers count too: a test that waits for a further one has to clear the recorded
        // failure first.
        return executor.runUntil([&] { return !bound.empty() || failed; }, std::chrono::milliseconds(10000));
    }
    // Waits for at least this many presses, then requires exactly that many, so a press counted
    // twice fails.
    bool pressedTimes(int count) {
        return executor.runUntil([&] { return presses >= count; }, std::chrono::milliseconds(10000)) &&
               presses == count;
    }
};

}  // namespace TestSupport
