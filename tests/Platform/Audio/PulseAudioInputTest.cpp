#include "Platform/Audio/PulseAudioInput.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "Platform/Audio/AudioError.h"

namespace {

// The recorder's tests record from a real private server; here only the
// machine without one.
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

}  // namespace
