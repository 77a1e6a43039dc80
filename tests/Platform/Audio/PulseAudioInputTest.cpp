#include "Platform/Audio/PulseAudioInput.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "Platform/Audio/AudioError.h"
#include "tests/Support/LogCapture.h"
#include "tests/Support/RunTool.h"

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

// The index of the source named `name` on the private server.
std::string sourceIndex(const std::string& name) {
    std::istringstream lines(TestSupport::runToolOrThrow({"pactl", "list", "short", "sources"}));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, source;
        fields >> index >> source;
        if (source == name) return index;
    }
    return {};
}

// A sink's monitor carries what the computer plays: the input records from
// an input source even when the server's default is a monitor, and with
// nothing but monitors it has no format and does not start.
TEST(PulseAudioInput, RecordsFromAnInputSourceNeverFromAMonitor) {
    if (!getenv("TAVO_PULSEAUDIO")) GTEST_SKIP() << "no private sound server: run under scripts/with-pulseaudio";
    TestSupport::runToolOrThrow({"pactl", "set-default-source", "tavo_null.monitor"});
    {
        Platform::PulseAudioInput input;
        const auto format = input.inputFormat();
        ASSERT_GT(format.sampleRate, 0);
        std::promise<void> arrived;
        std::atomic<bool> once{false};
        input.installTap(1024, format, [&](const Platform::AudioBuffer&) {
            if (!once.exchange(true)) arrived.set_value();
        });
        input.start();
        ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto streams = TestSupport::runToolOrThrow({"pactl", "list", "source-outputs"});
        EXPECT_NE(streams.find("Source: " + sourceIndex("tavo_mic") + "\n"), std::string::npos) << streams;
        input.stop();
        input.removeTap();
    }

    TestSupport::runToolOrThrow({"pactl", "unload-module", "module-remap-source"});
    {
        Platform::PulseAudioInput input;
        EXPECT_EQ(input.inputFormat().sampleRate, 0) << "a monitor alone is no input";
        input.installTap(1024, {48000, 2}, [](const Platform::AudioBuffer&) {});
        EXPECT_THROW(input.start(), Platform::AudioError);
        input.removeTap();
    }
    TestSupport::runToolOrThrow(
        {"pactl", "load-module", "module-remap-source", "master=tavo_null.monitor", "source_name=tavo_mic"});
    TestSupport::runToolOrThrow({"pactl", "set-default-source", "tavo_mic"});
}

}  // namespace
