#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Speech/PocketsphinxEngine.h"
#include "Printers.h"
#include "Wav.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"
#include "ZorurAzaSpeech/SpeechLeg.h"

namespace ZorurAzaSpeech {
namespace {

using ZorurAza::CaptureLanguage;
using ZorurAza::LegOutcome;
using ZorurAza::Privacy;
using ZorurAza::TranscriptionChain;

// The real engine with Debian's English model, on recordings made now.
class OnDeviceSpeechTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = testing::testFolder(); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

    // espeak-ng speaks the phrase; sox makes it a 16 kHz one-channel recording.
    std::filesystem::path spoken(const std::string& phrase) {
        auto raw = dir_ / "raw.wav", path = dir_ / "spoken.wav";
        run("espeak-ng -s 150 -w '" + raw.string() + "' '" + phrase + "'");
        run("sox '" + raw.string() + "' -r 16000 -c 1 -b 16 '" + path.string() + "'");
        return path;
    }

    std::filesystem::path dir_;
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
    auto quiet = dir_ / "quiet.wav";
    run("sox -n -r 16000 -c 1 -b 16 '" + quiet.string() + "' synth 2 whitenoise vol 0.0005");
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
    testing::writeWav(recording, testing::seconds(1, {0}));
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
