/*
 * Runs SpeechLeg against a scripted engine and language recogniser, so each transcription pass
 * hears exactly what the test prepared. Analyses queued with script() are used up in the order the
 * leg makes its passes, and records() tells afterwards which kind of transcriber ran, in which
 * locale and on what input. The tests follow the leg from choosing a locale through the first
 * pass, a retry with a raised loudness floor and dictation, to the fallback on the first text.
 * Automatic language choice, the readiness report and the queue shared by all transcriptions are
 * covered as well.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Speech/ScriptedLanguageRecognizer.h"
#include "Platform/Speech/ScriptedSpeechEngine.h"
#include "Printers.h"
#include "Wav.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "ZorurAzaSpeech/SpeechSessions.h"
#include "tests/Support/TemporaryFolder.h"

namespace ZorurAzaSpeech {
namespace {

using Platform::AssetStatus;
using Platform::Locale;
using Platform::ScriptedSpeechEngine;
using Platform::TranscriberModule;
using Platform::TranscriptionResult;
using ZorurAza::CaptureLanguage;
using ZorurAza::LegOutcome;
using ZorurAza::Privacy;
using Kind = TranscriberModule::Kind;

// Each text becomes a final result. They are kept apart, so tests can see how the leg joins them.
ScriptedSpeechEngine::Analysis saying(std::vector<std::string> finals) {
    ScriptedSpeechEngine::Analysis analysis;
    for (auto& text : finals)
        analysis.results.push_back({true, std::move(text)});
    return analysis;
}

// Some tests also call SetUp by hand within a loop. That swaps in a new engine with no scripts,
// records or changed asset states, while scores_ keeps its contents.
class SpeechLegTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_shared<ScriptedSpeechEngine>();
        // Keys are the identifiers asked for, values the locales that serve them. French is
        // missing from dictation and Norwegian from speech, which gives the tests a language for
        // each one-sided case.
        engine_->speechLocales = {{"en-US", "en_US"}, {"de-DE", "de_DE"}, {"fr-FR", "fr_FR"}};
        engine_->dictationLocales = {{"en-US", "en_US"}, {"de-DE", "de_DE"}, {"nb-NO", "nb_NO"}};
        speech_ = dir_ / "speech.wav";
        TestSupport::writeWav(speech_, TestSupport::seconds(3, {1}, 0.05));  // loudest second about 0.035
    }

    // The leg takes the engine current at this moment, so it must be built after the SetUp whose
    // engine it should use. The recogniser reads scores_ through this when it is asked, so scores
    // set later still count. A text without scores gets an empty map.
    SpeechLeg leg(std::vector<std::string> preferred, std::optional<std::string> region = "US") {
        SpeechSystem system{engine_,
                            [this] {
                                return std::make_unique<Platform::ScriptedLanguageRecognizer>(
                                    [this](const std::string& text) { return scores_[text]; });
                            },
                            [region] { return region; }};
        return SpeechLeg(std::move(preferred), system);
    }

    // One entry for each analyser made, in order, over the whole life of the current engine.
    std::vector<Kind> kinds() const {
        std::vector<Kind> found;
        for (const auto& record : engine_->records())
            found.push_back(record.kind);
        return found;
    }

    TestSupport::TemporaryFolder folder_{"speech"};
    std::filesystem::path dir_ = folder_.path(), speech_;
    std::shared_ptr<ScriptedSpeechEngine> engine_;
    std::map<std::string, std::map<std::string, double>> scores_;
};

// A preferred locale of the same language is used as spelled, so "de" gives de-CH. Otherwise the
// code is joined to the region, as in fr_DE, or stands alone without one. Norwegian is transcribed
// as nb, and a preference for nn-NO does not change that.
TEST_F(SpeechLegTest, choosesTheLocaleOfALanguageCode) {
    struct Case {
        std::string code;
        std::vector<std::string> preferred;
        std::optional<std::string> region;
        std::string locale;
    };
    for (const auto& c : std::vector<Case>{
             {"no", {"nb-NO"}, "US", "nb-NO"},
             {"de", {"de-CH", "en-US"}, "US", "de-CH"},
             {"fr", {"en-US"}, "DE", "fr_DE"},
             {"fr", {"en-US"}, std::nullopt, "fr"},
             {"no", {"nn-NO"}, std::nullopt, "nb"},
         }) {
        EXPECT_EQ(leg(c.preferred, c.region).locale(c.code).identifier(), c.locale) << c.code;
    }
}

// Regions are dropped and repeats skipped: en-GB adds nothing after en-US, and Italian would be
// the fourth. Both separators are understood, nn counts as no, and entries that are not offered
// languages are passed over. If nothing is left, English is used.
TEST_F(SpeechLegTest, candidateLanguagesAreTheFirstThreeOfferedOnes) {
    EXPECT_EQ(SpeechLeg::candidateCodes({"en-US", "en-GB", "de-DE", "fr-FR", "it-IT"}),
              (std::vector<std::string>{"en", "de", "fr"}));
    EXPECT_EQ(SpeechLeg::candidateCodes({"pt_BR", "nn-NO", "auto"}), (std::vector<std::string>{"pt", "no"}));
    EXPECT_EQ(SpeechLeg::candidateCodes({"tlh", "x-klingon"}), std::vector<std::string>{"en"});
    EXPECT_EQ(SpeechLeg::candidateCodes({}), std::vector<std::string>{"en"});
}

TEST_F(SpeechLegTest, clearSpeechTakesOnePassAndIsTidied) {
    // The segments are joined first and tidied after: runs of spaces and tabs shrink to one space
    // and the ends are trimmed. The noise mark stays because there are real words beside it.
    engine_->script(saying({"  hello \t  world", "\tagain  ", " [noise]\n"}));
    auto outcome = leg({"en-US"}).transcribe(speech_, Privacy::private_, CaptureLanguage::fromCode("en"));
    EXPECT_EQ(outcome, LegOutcome::text("hello world again [noise]"));
    ASSERT_EQ(engine_->records().size(), 1u);
    auto record = engine_->records()[0];
    EXPECT_EQ(record.locale.identifier(), "en_US");
    EXPECT_EQ(record.preparedFormat, (Platform::PcmFormat{16000, 1, Platform::SampleType::int16}));
    EXPECT_TRUE(record.finalized);
    // The whole file reached the analyser: every second is within a second
    // of the loud one.
    std::uint32_t frames = 0;
    for (const auto& buffer : record.input)
        frames += buffer.frameLength();
    EXPECT_EQ(frames, 3u * 16000u);
}

// No space is added between segments, since the engine's own spacing decides: "one" and "two" run
// together, " three" brings its space along. Results that are not final are ignored.
TEST_F(SpeechLegTest, segmentsAreJoinedAsTheyCome) {
    engine_->script(saying({"one", "two", " three"}));
    EXPECT_EQ(leg({"en-US"}).transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("en")),
              LegOutcome::text("onetwo three"));
    engine_->script({{{false, "volatile"}, {true, "kept"}}, {}, {}, {}, {}});
    EXPECT_EQ(leg({"en-US"}).transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("en")),
              LegOutcome::text("kept"));
}

// The loudest second is about 0.0007 RMS. That is over the first floor but too faint for any
// further pass, unlike the 0.003 of the next test. Nothing is scripted, so the engine hears
// nothing, and the outcome is an empty text, not a failure.
TEST_F(SpeechLegTest, aNearSilentRecordingGetsOnePass) {
    auto quiet = dir_ / "quiet.wav";
    TestSupport::writeWav(quiet, TestSupport::seconds(3, {1}, 0.001));
    auto outcome = leg({"en-US"}).transcribe(quiet, Privacy::standard, CaptureLanguage::fromCode("en"));
    EXPECT_EQ(outcome, LegOutcome::text(""));
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::speech});
}

TEST_F(SpeechLegTest, aQuietRecordingSkipsTheRaisedFloorAndTriesDictation) {
    // Loudest second about 0.003: 0.0003 is not above 0.0005, so straight to
    // dictation at the first floor.
    auto faint = dir_ / "faint.wav";
    // The factor sqrt(2) cancels the difference between a tone's amplitude and its RMS, so the
    // loudest second measures 0.003. The raised floor is a tenth of that.
    TestSupport::writeWav(faint, TestSupport::seconds(3, {1}, 0.003 * std::sqrt(2.0)));
    // A text made up of just a bracketed mark is not good enough, which is what sends the leg on
    // to dictation.
    engine_->script(saying({"[inaudible]"}));
    engine_->script(saying({"dictated"}));
    auto outcome = leg({"en-US"}).transcribe(faint, Privacy::standard, CaptureLanguage::fromCode("en"));
    EXPECT_EQ(outcome, LegOutcome::text("dictated"));
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::speech, Kind::dictation}));
}

TEST_F(SpeechLegTest, aLouderRecordingTriesARaisedFloorThenDictationThenKeepsTheFirstText) {
    // Seconds 3 and 4 sit at about 0.001 RMS: loud for the first floor, so
    // the whole file is fed; quiet for the raised floor of about 0.0035, so
    // only seconds 0 to 2 (the loud second and its neighbours) are.
    auto path = dir_ / "mixed.wav";
    auto samples = TestSupport::seconds(5, {1}, 0.05);
    for (int second : {3, 4}) {
        // Samples alternating between 33 and -33 have an RMS and a peak of 33 / 32768, about
        // 0.001. The peak stays under four times either floor, so the RMS decides in both passes.
        for (int i = 0; i < 16000; ++i)
            samples[second * 16000 + i] = static_cast<std::int16_t>(i % 2 ? 33 : -33);
    }
    TestSupport::writeWav(path, samples);
    engine_->script(saying({"(music)"}));
    auto second = saying({""});
    second.onFinalize = [&] { std::filesystem::remove(path); };  // the third pass cannot open the file
    engine_->script(second);
    engine_->script(saying({"never heard"}));
    auto outcome = leg({"en-US"}).transcribe(path, Privacy::standard, CaptureLanguage::fromCode("en"));
    // The second pass heard nothing and the third broke, so the first text is answered even though
    // it is just a mark.
    EXPECT_EQ(outcome, LegOutcome::text("(music)"));
    auto records = engine_->records();
    ASSERT_EQ(records.size(), 2u);  // the third pass ended before an analyser was made
    EXPECT_EQ(records[0].input.size(), 5u);
    EXPECT_EQ(records[1].input.size(), 3u);
}

TEST_F(SpeechLegTest, theDictationRoad) {
    // Forced dictation never consults the speech transcriber.
    engine_->script(saying({"dictated words"}));
    auto forced = leg({"en-US"});
    forced.forceDictation = true;
    EXPECT_EQ(forced.transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("en")),
              LegOutcome::text("dictated words"));
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::dictation});

    // A locale only dictation serves; a loud recording gets a second pass.
    engine_->script(saying({""}));
    // The first text is empty and the loudest second of 0.035 gives a raised floor of 0.0035,
    // above 0.0005, so dictation is asked once more.
    engine_->script(saying({"hei"}));
    EXPECT_EQ(leg({"nb-NO"}).transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("no")),
              LegOutcome::text("hei"));
    // The engine is the same throughout the test: one forced pass from above and the two for
    // Norwegian.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::dictation, Kind::dictation, Kind::dictation}));
    EXPECT_EQ(engine_->records()[2].locale.identifier(), "nb_NO");

    // A faint one (loudest 0.003) gets none.
    auto faint = dir_ / "faint.wav";
    TestSupport::writeWav(faint, TestSupport::seconds(3, {1}, 0.003 * std::sqrt(2.0)));
    engine_->script(saying({"[noise]"}));
    EXPECT_EQ(leg({"nb-NO"}).transcribe(faint, Privacy::standard, CaptureLanguage::fromCode("no")),
              LegOutcome::text("[noise]"));
    // Three passes from before plus one. The raised floor would be 0.0003, not above the first
    // floor, so the weak first text is answered at once.
    EXPECT_EQ(engine_->records().size(), 4u);
}

// Once a first pass has produced a text, nothing that goes wrong later can turn the outcome into a
// failure. A broken raised-floor pass still leads on to dictation, and a later text that is no
// better, such as "(music)", does not replace the first.
TEST_F(SpeechLegTest, laterPassesFallBackToTheFirstText) {
    struct Case {
        const char* title;
        std::vector<std::string> preferred;
        const char* code;
        std::vector<ScriptedSpeechEngine::Analysis> passes;
        std::vector<Kind> kinds;
    };
    ScriptedSpeechEngine::Analysis broken;
    broken.finalizeError = "decoder fault";
    for (const auto& c : std::vector<Case>{
             // Speech serves French, dictation does not: no third pass.
             {"no dictation locale after the raised floor",
              {"fr-FR"},
              "fr",
              {saying({"[inaudible]"}), saying({""})},
              {Kind::speech, Kind::speech}},
             {"a raised floor and dictation that break",
              {"en-US"},
              "en",
              {saying({"[inaudible]"}), broken, broken},
              {Kind::speech, Kind::speech, Kind::dictation}},
             {"a second dictation pass that breaks",
              {"nb-NO"},
              "no",
              {saying({"[inaudible]"}), broken},
              {Kind::dictation, Kind::dictation}},
             {"a second dictation pass no better",
              {"nb-NO"},
              "no",
              {saying({"[inaudible]"}), saying({"(music)"})},
              {Kind::dictation, Kind::dictation}},
         }) {
        // A fresh engine for each case; otherwise unused scripts and old records would spill into
        // the next one.
        SetUp();
        for (const auto& pass : c.passes)
            engine_->script(pass);
        EXPECT_EQ(leg(c.preferred).transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode(c.code)),
                  LegOutcome::text("[inaudible]"))
            << c.title;
        EXPECT_EQ(kinds(), c.kinds) << c.title;
        TearDown();
    }

    // A dictation road's first pass that breaks is final.
    SetUp();
    // There is no earlier text to fall back on, so the error itself is the outcome.
    engine_->script(broken);
    EXPECT_EQ(leg({"nb-NO"}).transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("no")),
              LegOutcome::failed("SpeechAnalyzer: decoder fault"));
    EXPECT_EQ(kinds(), std::vector<Kind>{Kind::dictation});
}

TEST_F(SpeechLegTest, aCancellationDuringTheFirstPassEndsTheLaterPassesUnanalysed) {
    std::stop_source cancel;
    auto first = saying({"[inaudible]"});
    // The stop comes while the first pass is finishing, so its text still counts. Both later
    // passes make their analyser, hence three records, but cancel it before it is prepared or
    // given audio.
    first.onFinalize = [&] { cancel.request_stop(); };
    engine_->script(first);
    engine_->script(saying({"never heard"}));
    engine_->script(saying({"never dictated"}));
    auto outcome =
        leg({"en-US"}).transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("en"), cancel.get_token());
    EXPECT_EQ(outcome, LegOutcome::text("[inaudible]"));
    const auto records = engine_->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].finalized);
    for (std::size_t pass : {1u, 2u}) {
        EXPECT_TRUE(records[pass].cancelled) << pass;
        EXPECT_FALSE(records[pass].finalized) << pass;
        EXPECT_FALSE(records[pass].preparedFormat) << pass;
        EXPECT_TRUE(records[pass].input.empty()) << pass;
    }
}

// A first pass that fails gives no text to improve on, so its outcome is returned without a raised
// floor or dictation. Each case changes a fresh engine through its setUp function. "it" becomes
// it_US because no preferred locale is Italian and the fixture's region is US.
TEST_F(SpeechLegTest, firstPassFailuresAreFinal) {
    struct Case {
        const char* title;
        std::function<void(ScriptedSpeechEngine&)> setUp;
        std::string code;
        std::filesystem::path audio;
        LegOutcome outcome;
    };
    auto missing = dir_ / "missing.wav";
    for (const auto& c : std::vector<Case>{
             {"no transcriber serves the locale", [](auto&) {}, "it", speech_,
              LegOutcome::unavailable("no on-device speech model for it_US")},
             {"assets that cannot be downloaded",
              [](auto& engine) {
                  // The assets could be installed but are not, and the download fails, so the
                  // reason is the download's error. In the next case nothing can be installed, and
                  // the reason is the status itself.
                  engine.assetStatuses[ScriptedSpeechEngine::statusKey(Kind::speech, "en_US")] = AssetStatus::supported;
                  engine.offersInstallation = true;
                  engine.downloadError = "network down";
              },
              "en", speech_, LegOutcome::unavailable("speech assets for en_US are not installed: network down")},
             {"unsupported assets",
              [](auto& engine) {
                  engine.assetStatuses[ScriptedSpeechEngine::statusKey(Kind::speech, "en_US")] =
                      AssetStatus::unsupported;
              },
              "en", speech_, LegOutcome::unavailable("speech assets for en_US are not installed: unsupported")},
             {"a recording that does not open", [](auto&) {}, "en", missing, LegOutcome::failed("")},
             {"an analyser that breaks",
              [](auto& engine) {
                  ScriptedSpeechEngine::Analysis broken;
                  broken.finalizeError = "decoder fault";
                  engine.script(broken);
              },
              "en", speech_, LegOutcome::failed("SpeechAnalyzer: decoder fault")},
             {"results that end in an error",
              [](auto& engine) {
                  // A final text did arrive, but results that end in an error make the whole pass
                  // fail and the text is dropped.
                  auto broken = saying({"partial"});
                  broken.resultsError = "model lost";
                  engine.script(broken);
              },
              "en", speech_, LegOutcome::failed("SpeechAnalyzer: model lost")},
         }) {
        SetUp();
        c.setUp(*engine_);
        auto outcome = leg({"en-US"}).transcribe(c.audio, Privacy::standard, CaptureLanguage::fromCode(c.code));
        // The outcome in the table is not compared for this case. Just the kind and the start of
        // the message are checked, and the message names the file without its folder.
        if (c.audio == missing) {
            EXPECT_EQ(outcome.kind, LegOutcome::Kind::failed) << c.title;
            EXPECT_TRUE(outcome.value.starts_with("SpeechAnalyzer: cannot open missing.wav")) << outcome.value;
        } else {
            EXPECT_EQ(outcome, c.outcome) << c.title;
        }
        // The dictation transcriber is never tried after a first-pass failure.
        for (auto kind : kinds())
            EXPECT_EQ(kind, Kind::speech) << c.title;
        TearDown();
    }
}

// An automatic language is transcribed once for each candidate, in the preferred order, and each
// text is scored for the language it was transcribed in. The scripts are therefore queued German
// first, English second.
TEST_F(SpeechLegTest, anAutomaticLanguageKeepsTheBestScoringText) {
    // Equal scores: the earlier language wins.
    engine_->script(saying({"hallo welt"}));
    engine_->script(saying({"hello world"}));
    scores_["hallo welt"] = {{"de", 0.5}};
    scores_["hello world"] = {{"en", 0.5}};
    EXPECT_EQ(leg({"de-DE", "en-US"}).transcribe(speech_, Privacy::standard, CaptureLanguage::automatic()),
              LegOutcome::text("hallo welt"));

    // A higher score wins, every candidate is tried.
    engine_->script(saying({"hallo welt"}));
    engine_->script(saying({"hello world"}));
    // Now 0.9 for English beats the 0.5 that German keeps from above.
    scores_["hello world"] = {{"en", 0.9}};
    EXPECT_EQ(leg({"de-DE", "en-US"}).transcribe(speech_, Privacy::standard, CaptureLanguage::automatic()),
              LegOutcome::text("hello world"));
    EXPECT_EQ(engine_->records().size(), 4u);

    // The first candidate fails, the second hears nothing good enough: the
    // first's outcome is answered.
    engine_->script({{}, {}, "broken", {}, {}});
    engine_->script(saying({"[music]"}));
    EXPECT_EQ(leg({"de-DE", "en-US"}).transcribe(speech_, Privacy::standard, CaptureLanguage::automatic()),
              LegOutcome::failed("SpeechAnalyzer: broken"));

    // One candidate: its outcome unchanged.
    engine_->speechLocales["en_US"] = "en_US";
    engine_->script(saying({"[music]"}));
    EXPECT_EQ(leg({"xx-YY"}).transcribe(speech_, Privacy::standard, CaptureLanguage::automatic()),
              LegOutcome::text("[music]"));
}

TEST_F(SpeechLegTest, languageScoresFollowTheRecognisersNames) {
    // Chinese adds up both scripts, 0.25 + 0.5 = 0.75. Norwegian answers the 0.75 of nb; adding nn
    // would give 0.875. A language the recogniser does not name scores 0.
    scores_["t"] = {{"zh-Hans", 0.25}, {"zh-Hant", 0.5}, {"nb", 0.75}, {"nn", 0.125}, {"de", 0.5}};
    auto l = leg({"en-US"});
    EXPECT_DOUBLE_EQ(l.languageScore("t", "zh"), 0.75);
    EXPECT_DOUBLE_EQ(l.languageScore("t", "no"), 0.75);
    EXPECT_DOUBLE_EQ(l.languageScore("t", "de"), 0.5);
    EXPECT_DOUBLE_EQ(l.languageScore("t", "fr"), 0.0);
}

TEST_F(SpeechLegTest, theReadinessReport) {
    // Gives French a dictation locale, which the forced dictation further down needs.
    engine_->dictationLocales["fr-FR"] = "fr_FR";
    engine_->assetStatuses[ScriptedSpeechEngine::statusKey(Kind::speech, "de_DE")] = AssetStatus::unsupported;
    auto l = leg({"de-DE", "fr-FR", "en-US"});
    // One entry for each candidate in the preferred order, under the locale as the leg chose it
    // and not the engine's spelling. A language that is not ready does not stop the report.
    EXPECT_EQ(l.prepare(CaptureLanguage::automatic()), "de-DE: unsupported; fr-FR: ready; en-US: ready");
    // None of the preferred locales is Norwegian, so the code takes the region US, and neither
    // transcriber serves nb_US. With nb-NO preferred, dictation alone is enough to be ready.
    EXPECT_EQ(l.prepare(CaptureLanguage::fromCode("no")), "nb_US: no on-device model");
    EXPECT_EQ(leg({"nb-NO"}).prepare(CaptureLanguage::fromCode("no")), "nb-NO: ready");

    // Forced dictation checks the dictation module even where speech serves.
    std::vector<Kind> checked;
    l.forceDictation = true;
    // Replaces the default check, so the test sees which module would be tested without loading
    // anything.
    l.checkReady = [&](const Module& module) { checked.push_back(module->kind); };
    EXPECT_EQ(l.prepare(CaptureLanguage::fromCode("fr")), "fr-FR: ready");
    EXPECT_EQ(checked, std::vector<Kind>{Kind::dictation});
    // What the check throws becomes the reason in the report and does not reach the caller. German
    // gives this reason and not "unsupported", because that status belongs to its speech module
    // and dictation is being checked.
    l.checkReady = [](const Module&) { throw std::runtime_error("no room for the model"); };
    EXPECT_EQ(l.prepare(CaptureLanguage::fromCode("fr")), "fr-FR: no room for the model");
    EXPECT_EQ(l.prepare(CaptureLanguage::fromCode("de")), "de-DE: no room for the model");

    // The default check installs missing assets and loads an analyser once.
    engine_->assetStatuses[ScriptedSpeechEngine::statusKey(Kind::speech, "en_US")] = AssetStatus::downloading;
    engine_->offersInstallation = true;
    EXPECT_EQ(leg({"en-US"}).prepare(CaptureLanguage::fromCode("en")), "en-US: ready");
    EXPECT_EQ(engine_->installations(), 1);
    ASSERT_FALSE(engine_->records().empty());
    // The check loads the model through an analyser and then cancels it, since there is no audio
    // to analyse.
    EXPECT_TRUE(engine_->records().back().cancelled);
    ScriptedSpeechEngine::Analysis refuses;
    // The load error is reported as it stands, without the "SpeechAnalyzer: " that transcribe puts
    // in front.
    refuses.prepareError = "model does not load";
    engine_->script(refuses);
    EXPECT_EQ(leg({"en-US"}).prepare(CaptureLanguage::fromCode("en")), "en-US: model does not load");
}

// Three transcriptions share one queue. The first is held inside its analysis while the other two
// line up behind it, so their order is fixed by the test and not by thread timing.
TEST_F(SpeechLegTest, transcriptionsTakeTurnsInTheOrderAsked) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::vector<std::string> order;
    auto blocking = saying({"first"});
    // Keeps the first transcription's turn occupied until release is set. The predicate also
    // covers a notification sent before the wait begins.
    blocking.onFinalize = [&] {
        std::unique_lock lock(mutex);
        order.push_back("first analysing");
        changed.wait(lock, [&] { return release; });
    };
    engine_->script(blocking);
    engine_->script(saying({"second"}));
    auto l = leg({"en-US"});
    auto& sessions = SpeechSessions::shared();
    // Counts those waiting for a turn, not the one that has it. Each new task is started after the
    // previous one is seen in the queue, which makes the order certain.
    auto waitFor = [&](std::size_t waiting) {
        while (sessions.waiting() != waiting)
            std::this_thread::yield();
    };

    // launch::async is needed: a deferred task would not start before get(), and the loop below
    // would spin for ever.
    auto first = std::async(std::launch::async,
                            [&] { return l.transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("en")); });
    // An analyser on record means the first transcription has its turn, so the second must queue.
    while (engine_->records().empty())
        std::this_thread::yield();
    auto second = std::async(std::launch::async,
                             [&] { return l.transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("en")); });
    waitFor(1);
    std::stop_source cancel;
    auto third = std::async(std::launch::async, [&] {
        return l.transcribe(speech_, Privacy::standard, CaptureLanguage::fromCode("en"), cancel.get_token());
    });
    waitFor(2);
    cancel.request_stop();  // while it waits: it still waits its turn
    EXPECT_EQ(engine_->records().size(), 1u);
    {
        // The flag is set under the mutex that the waiting predicate reads it under, so the
        // wake-up cannot be lost.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(first.get(), LegOutcome::text("first"));
    EXPECT_EQ(second.get(), LegOutcome::text("second"));
    // Cancelled before its first pass, the third has no text to answer and fails. It made no
    // analyser either, so there are two records, and the queue is free again at the end.
    EXPECT_EQ(third.get(), LegOutcome::failed("speech transcription cancelled"));
    EXPECT_EQ(engine_->records().size(), 2u);
    EXPECT_FALSE(sessions.busy());
}

}  // namespace
}  // namespace ZorurAzaSpeech
