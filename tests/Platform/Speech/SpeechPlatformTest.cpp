/*
 * Checks the speech support piece by piece: reading locales, finding pocketsphinx models and
 * refusing what the engine cannot do, guessing a text's language, and reading audio files in
 * chunks. The model tests use a temporary folder of dummy files, since finding a model depends on
 * which files are there and needs no decoding. The audio test makes its input with the sox tool,
 * which must be installed. Locale tests change the process environment and put it back at the end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Audio/AudioError.h"
#include "Platform/Speech/LanguageRecognizer.h"
#include "Platform/Speech/Locale.h"
#include "Platform/Speech/PcmFileReader.h"
#include "Platform/Speech/PocketsphinxEngine.h"
#include "Platform/Speech/SpeechEngineError.h"
#include "tests/Support/RunTool.h"
#include "tests/Support/TemporaryFolder.h"

namespace Platform {
namespace {

TEST(Locale, readsLanguageAndRegion) {
    struct Case {
        std::string identifier;
        std::optional<std::string> language, region;
    };
    // A script such as Hans is passed over to reach the region, digits count as a region, and
    // anything from a dot or an at sign on is dropped. So "nb_no@euro" gives nb and NO, the region
    // in capitals. Neither "C" nor "english" is taken for a language code.
    for (const auto& c : std::vector<Case>{
             {"de-CH", "de", "CH"},
             {"en_US.UTF-8", "en", "US"},
             {"zh-Hans-CN", "zh", "CN"},
             {"es-419", "es", "419"},
             {"fr", "fr", std::nullopt},
             {"nb_no@euro", "nb", "NO"},
             {"C", std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt},
             {"english", std::nullopt, std::nullopt},
         }) {
        Locale locale(c.identifier);
        // The identifier stays as it was given, even where the parts read from it are normalised.
        EXPECT_EQ(locale.identifier(), c.identifier);
        EXPECT_EQ(locale.languageCode(), c.language) << c.identifier;
        EXPECT_EQ(locale.regionCode(), c.region) << c.identifier;
    }
}

TEST(Locale, theCurrentRegionAndLanguagesComeFromTheLocaleVariables) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    // An empty optional means the variable was not set, which differs from set to an empty string
    // when it is restored.
    std::optional<std::string> saved[4];
    for (int i = 0; i < 4; ++i) {
        // Copied into a string before the variable is unset, because the pointer from getenv may
        // not survive that.
        if (const char* value = std::getenv(names[i])) saved[i] = value;
        ::unsetenv(names[i]);
    }
    EXPECT_EQ(Locale::currentRegion(), std::nullopt);
    ::setenv("LANG", "de_AT.UTF-8", 1);
    EXPECT_EQ(Locale::currentRegion(), "AT");
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{"de-AT"});
    ::setenv("LANGUAGE", "fr_CA:fr:de_AT", 1);
    // LANGUAGE is a list in order of preference and goes before LANG, whose de_AT appears here
    // only because the list names it too.
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"fr-CA", "fr", "de-AT"}));
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // LC_ALL overrides LANG, and its C locale has no region; it also switches off the LANGUAGE
    // list.
    EXPECT_EQ(Locale::currentRegion(), std::nullopt);
    EXPECT_EQ(Locale::preferredLanguages(), std::vector<std::string>{});
    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this loop and later
    // tests get their environment back.
    for (int i = 0; i < 4; ++i) {
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
}

// Lays out models as the engine looks for them: a folder per model holding an acoustic folder of
// the same name, a language model and a dictionary. The files hold one letter, enough to be found
// but not to be loaded.
class ModelFolder : public ::testing::Test {
protected:
    void SetUp() override {
        model("en-us", true);
        model("en-gb", false);  // present but incomplete
        model("de-de", true);
        // A folder that is no model must not turn up as a locale or upset the search.
        std::filesystem::create_directories(root_ / "README-not-a-model");
    }
    void model(const std::string& name, bool complete) {
        auto dir = root_ / name;
        std::filesystem::create_directories(dir / name);
        auto touch = [](const std::filesystem::path& path) { std::ofstream(path) << "x"; };
        for (const char* part : {"mdef", "means", "variances", "transition_matrices"})
            touch(dir / name / part);
        // This one file is the only difference between a complete model and an incomplete one.
        if (complete) touch(dir / name / "feat.params");
        touch(dir / (name + ".lm.bin"));
        touch(dir / ("cmudict-" + name + ".dict"));
    }

    // Must stay declared before root_, which is initialised from it; members are initialised in
    // the order of declaration.
    TestSupport::TemporaryFolder folder_{"models"};
    std::filesystem::path root_ = folder_.path();
};

TEST_F(ModelFolder, aLocaleIsSupportedWhereAModelIsInstalled) {
    auto engine = std::make_shared<PocketsphinxEngine>(root_);
    auto supported = [&](const std::string& id) {
        auto found = engine->speechSupportedLocale(Locale(id));
        return found ? found->identifier() : std::string("none");
    };
    // The answer is built from the model's folder name, so "en-us" comes back as "en_US" whatever
    // separator was asked with.
    EXPECT_EQ(supported("en-US"), "en_US");
    // An incomplete model still makes its locale supported; only the asset status below tells the
    // two apart.
    EXPECT_EQ(supported("en_GB"), "en_GB");
    EXPECT_EQ(supported("en-AU"), "en_GB");  // another model of the language, the first by name
    EXPECT_EQ(supported("de"), "de_DE");
    EXPECT_EQ(supported("fr-FR"), "none");
    EXPECT_EQ(engine->dictationSupportedLocale(Locale("en-US")), std::nullopt);

    auto status = [&](std::shared_ptr<TranscriberModule> module) { return engine->assetStatus({module}); };
    // A complete model is installed, an incomplete one merely supported, and a language without a
    // model unsupported. Dictation is unsupported even where the speech model is complete.
    EXPECT_EQ(status(TranscriberModule::speech(Locale("en_US"))), AssetStatus::installed);
    EXPECT_EQ(status(TranscriberModule::speech(Locale("en_GB"))), AssetStatus::supported);
    EXPECT_EQ(status(TranscriberModule::speech(Locale("fr_FR"))), AssetStatus::unsupported);
    EXPECT_EQ(status(TranscriberModule::dictation(Locale("en_US"))), AssetStatus::unsupported);

    // Nothing is downloaded here: an incomplete model says so.
    EXPECT_EQ(engine->assetInstallationRequest({TranscriberModule::speech(Locale("en_US"))}), nullptr);
    EXPECT_THROW(engine->assetInstallationRequest({TranscriberModule::speech(Locale("en_GB"))}), SpeechEngineError);
    EXPECT_EQ(engine->bestAvailableAudioFormat({TranscriberModule::speech(Locale("en_US"))}, std::nullopt),
              PocketsphinxEngine::nativeFormat());
    EXPECT_EQ(engine->bestAvailableAudioFormat({TranscriberModule::dictation(Locale("en_US"))}, std::nullopt),
              std::nullopt);
}

TEST(PocketsphinxEngine, refusesOtherFormatsAndDictation) {
    auto engine = PocketsphinxEngine::shared();
    auto module = TranscriberModule::speech(Locale("en_US"));
    // Audio in another format is refused, not converted: callers must bring it to the engine's
    // native format first.
    EXPECT_THROW(engine->makeAnalyzer({module})->prepareToAnalyze(PcmFormat{44100, 2, SampleType::float32}),
                 SpeechEngineError);
    EXPECT_THROW(engine->makeAnalyzer({TranscriberModule::dictation(Locale("en_US"))})->prepareToAnalyze(std::nullopt),
                 SpeechEngineError);

    // An analyser let go before its end still ends its module's results.
    {
        auto analyzer = engine->makeAnalyzer({module});
        analyzer->prepareToAnalyze(std::nullopt);
        // The stream gets no audio and is never ended, so only the analyser's destruction at the
        // end of this block can end the results.
        analyzer->start(std::make_shared<AnalyzerInputStream>());
    }
    // An empty optional marks the end of the results; a reader waiting on them depends on it to
    // stop.
    EXPECT_EQ(module->results->receive(), std::nullopt);
}

TEST(Cld2LanguageRecognizer, namesLanguagesAsTheSpeechCodeDoes) {
    // Returns the likeliest language, or an empty string when there is no hypothesis at all.
    auto top = [](const std::string& text) {
        auto recognizer = makeCld2LanguageRecognizer();
        recognizer->processString(text);
        auto hypotheses = recognizer->languageHypotheses(10);
        std::string best;
        double probability = 0;
        for (const auto& [language, p] : hypotheses) {
            // The comma keeps both assignments under the one condition, so the name and its
            // probability change together.
            if (p > probability) best = language, probability = p;
        }
        return best;
    };
    EXPECT_EQ(top("the weather is lovely today and we are going for a long walk in the park"), "en");
    EXPECT_EQ(top("das Wetter ist heute sehr schön und wir gehen im Park lange spazieren"), "de");
    // Norwegian has to come out as nb, and the Chinese below with its script, to match the codes
    // used for speech locales.
    EXPECT_EQ(top("været er veldig fint i dag og vi skal gå en lang tur i parken sammen med hunden"), "nb");
    EXPECT_EQ(top("今天天气很好，我们去公园散步，然后一起吃晚饭"), "zh-Hans");

    auto recognizer = makeCld2LanguageRecognizer();
    // With no text processed yet there is nothing to guess from, and the list is empty rather than
    // an error.
    EXPECT_TRUE(recognizer->languageHypotheses(3).empty());
    recognizer->processString("bonjour tout le monde, nous allons au marché ce matin");
    EXPECT_TRUE(recognizer->languageHypotheses(0).empty());
    // The argument is an upper limit, so fewer hypotheses are allowed.
    EXPECT_LE(recognizer->languageHypotheses(1).size(), 1u);
    // Bytes that are not UTF-8 are not read past.
    auto broken = makeCld2LanguageRecognizer();
    broken->processString("\xff\xfe\x80 text");
    EXPECT_NO_THROW(broken->languageHypotheses(10));
}

TEST(PcmFileReader, readsSixteenBitFilesAsTheyAreAndOthersAsFloats) {
    TestSupport::TemporaryFolder dir("pcm");
    auto int16File = dir / "a.wav", floatFile = dir / "b.wav";
    TestSupport::runToolOrThrow(
        {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", int16File.string(), "synth", "1.5", "sine", "300"});
    TestSupport::runToolOrThrow({"sox", "-n", "-r", "8000", "-c", "2", "-e", "float", "-b", "32", floatFile.string(),
                                 "synth", "1", "sine", "300"});

    PcmFileReader shorts(int16File);
    EXPECT_EQ(shorts.processingFormat(), (PcmFormat{16000, 1, SampleType::int16}));
    // 1.5 seconds at 16000 frames a second make 24000 frames.
    EXPECT_EQ(shorts.length(), 24000);
    PcmBuffer buffer(shorts.processingFormat(), 16000);
    shorts.read(buffer, 16000);
    EXPECT_EQ(buffer.frameLength(), 16000u);
    // Only 24000 - 16000 = 8000 frames are left, so the buffer is filled in part and its frame
    // length says how far.
    shorts.read(buffer, 16000);
    EXPECT_EQ(buffer.frameLength(), 8000u);
    EXPECT_EQ(shorts.framePosition(), 24000);
    // Reading at the end is no error: a frame length of 0 tells the caller to stop.
    shorts.read(buffer, 16000);
    EXPECT_EQ(buffer.frameLength(), 0u);

    PcmFileReader floats(floatFile);
    EXPECT_EQ(floats.processingFormat(), (PcmFormat{8000, 2, SampleType::float32}));
    // One channel where the file has two; the buffer must match the processing format exactly, or
    // the read throws.
    PcmBuffer wrong(PcmFormat{8000, 1, SampleType::float32}, 10);
    EXPECT_THROW(floats.read(wrong, 10), AudioError);

    // A file that cannot be opened fails in the constructor, so no reader exists without its file.
    EXPECT_THROW(PcmFileReader(dir / "missing.wav"), AudioError);
}

}  // namespace
}  // namespace Platform
