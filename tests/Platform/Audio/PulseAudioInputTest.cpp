#include "Platform/Audio/PulseAudioInput.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>

#include "Platform/Audio/AudioError.h"
#include "tests/Support/LogCapture.h"

namespace {

// The recorder's tests record from a real private server; here only the
// machine without one, and the input's own capture thread.
TEST(PulseAudioInput, WithoutASoundServerThereIsNoFormatAndNoStart) {
    const char* before = getenv("PULSE_SERVER");
    std::string saved = before ? before : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/tavo-no-sound-server", 1);
    {
        Platform::PulseAudioInput input;
        EXPECT_EQ(input.inputFormat().sampleRate, 0);
        EXPECT_THROW(input.installTap(4096, {48000, 2}, [](const Platform::AudioBuffer&) {}), Platform::AudioError);
        EXPECT_THROW(input.start(), Platform::AudioError);
        input.stop();
        input.removeTap();
    }
    if (before) {
        setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
}

// The missing format's reason is not lost: it goes to the log.
TEST(PulseAudioInput, WithoutASoundServerTheReasonIsLogged) {
    const char* before = getenv("PULSE_SERVER");
    std::string saved = before ? before : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/tavo-no-sound-server", 1);
    {
        TestSupport::LogCapture log;
        Platform::PulseAudioInput input;
        EXPECT_EQ(input.inputFormat().sampleRate, 0);
        EXPECT_TRUE(log.contains("the sound input has no format: the sound server cannot be reached"))
            << testing::PrintToString(log.lines());
    }
    if (before) {
        setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
}

// Dropping the input waits for its capture thread to end: nothing the thread
// held (the observers among it) outlives the input.
TEST(PulseAudioInput, DroppingTheInputEndsItsCaptureThread) {
    auto token = std::make_shared<int>(0);
    {
        Platform::PulseAudioInput input;
        input.addConfigurationObserver([token] {});
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
}

// A tap may drop the last owner of its input; the drop then happens on the
// capture thread, which cannot wait for itself.
TEST(PulseAudioInput, ATapMayDropItsOwnInput) {
    if (!getenv("TAVO_PULSEAUDIO")) GTEST_SKIP() << "no private sound server: run under scripts/with-pulseaudio";
    auto input = std::make_unique<Platform::PulseAudioInput>();
    const auto format = input->inputFormat();
    ASSERT_GT(format.sampleRate, 0);
    std::promise<void> started, dropped;
    std::shared_future<void> running = started.get_future().share();
    input->installTap(1024, format, [&, running](const Platform::AudioBuffer&) {
        if (!input) return;
        running.wait();  // start() has returned: its last use of the input is over
        input.reset();
        dropped.set_value();
    });
    input->start();
    started.set_value();
    auto done = dropped.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(input, nullptr);
}

}  // namespace
