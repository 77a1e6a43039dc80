#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform/Speech/PocketsphinxEngine.h"
#include "Printers.h"
#include "Wav.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

namespace ZorurAzaSpeech {
namespace {

using ZorurAza::CaptureLanguage;
using ZorurAza::LegOutcome;
using ZorurAza::Privacy;
using ZorurAza::TranscriptionChain;

// The real engine with Debian's English model, on recordings made now.
class OnDeviceSpeechTest : public ::testing::Test {
protected:
    // espeak-ng speaks the phrase; sox makes it a 16 kHz one-channel recording.
    std::filesystem::path spoken(const std::string& phrase) {
        return TestSupport::speech(dir_, "spoken", 0, 16000, 1, phrase);
    }

    TestSupport::TemporaryFolder folder_{"speech"};
    std::filesystem::path dir_ = folder_.path();
};

TEST_F(OnDeviceSpeechTest, speechIsHeardAndSilenceIsNot) {
    auto engine = Platform::PocketsphinxEngine::shared();
    SpeechLeg leg({"en-US"});
    TranscriptionChain chain({std::make_shared<SpeechLeg>(leg)});

    auto hello = spoken("hello world, this is a short note");
    auto result = chain.run(hello, Privacy::standard, CaptureLanguage::fromCode("en"));
    ASSERT_TRUE(result.text.has_value()) << result.trail[0];
    EXPECT_FALSE(result.text->empty());
    EXPECT_TRUE(TranscriptionChain::goodEnough(*result.text));
    EXPECT_EQ(result.by, "speech");
    EXPECT_EQ(result.trail, std::vector<std::string>{"speech: ok"});

    // Near silence (faint noise, not digital zeros, so the leg is asked).
    auto quiet = TestSupport::quiet(dir_, "quiet", 2);
    auto silent = chain.run(quiet, Privacy::standard, CaptureLanguage::automatic());
    EXPECT_EQ(silent.text, std::nullopt);
    EXPECT_EQ(silent.heardNothing, "speech");
    EXPECT_EQ(silent.trail, std::vector<std::string>{"speech: no speech recognized"});

    // The loaded model is reused, but no transcription depends on the ones
    // before it: the same recording gives the same text again.
    EXPECT_EQ(chain.run(hello, Privacy::standard, CaptureLanguage::fromCode("en")), result);

    // One model load for the whole process, however often it transcribes.
    EXPECT_EQ(engine->modelLoads(), 1);
}

TEST_F(OnDeviceSpeechTest, onlyInstalledModelsServe) {
    SpeechLeg leg({"en-US", "fr-FR"});
    EXPECT_EQ(leg.prepare(CaptureLanguage::automatic()), "en-US: ready; fr-FR: no on-device model");
    auto recording = dir_ / "tone.wav";
    TestSupport::writeWav(recording, TestSupport::seconds(1, {0}));
    EXPECT_EQ(leg.transcribe(recording, Privacy::standard, CaptureLanguage::fromCode("fr")),
              LegOutcome::unavailable("no on-device speech model for fr-FR"));

    // There is no dictation transcriber on this system.
    leg.forceDictation = true;
    EXPECT_EQ(leg.prepare(CaptureLanguage::fromCode("en")), "en-US: no on-device model");
    EXPECT_EQ(leg.transcribe(recording, Privacy::standard, CaptureLanguage::fromCode("en")),
              LegOutcome::unavailable("no on-device speech model for en-US"));
    EXPECT_LE(Platform::PocketsphinxEngine::shared()->modelLoads(), 1);
}

}  // namespace
}  // namespace ZorurAzaSpeech
