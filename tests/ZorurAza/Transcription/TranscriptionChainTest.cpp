/*
 * Runs the chain over scripted legs and checks its result, its trail and which legs were called.
 * The chain walks its legs in order until one gives acceptable text, and each leg it calls or
 * skips adds one trail entry. Before the walk it looks at the recording: all-zero samples, or
 * something that is not a plain recording, end the run without asking a leg. The joined trail can
 * be read back into a set of leg names, the same type that a later run takes as its legs to skip.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ZorurAza/Transcription/TranscriptionChain.h"
#include "tests/Support/TemporaryFolder.h"
#include "tests/Support/WavFile.h"

namespace ZorurAza {
namespace {

// A leg that answers a set outcome and notes how it was called.
class ScriptedLeg : public TranscriptionLeg {
public:
    // The calls list may be null when a test does not care about the order across legs. Only the
    // pointer is kept, so a list that is passed in has to outlive the leg.
    ScriptedLeg(std::string name, LegOutcome outcome, std::vector<std::string>* calls = nullptr)
        : name_(std::move(name)), outcome_(std::move(outcome)), calls_(calls) {}

    std::string name() const override { return name_; }
    // The interface makes this method const, which is why the notes and the mutex are mutable.
    LegOutcome transcribe(const std::filesystem::path&, Privacy privacy, const CaptureLanguage& language,
                          std::stop_token) const override {
        // Held for the whole call, so that callCount sees either none or all of a call's notes.
        std::lock_guard lock(mutex_);
        privacies.push_back(privacy);
        languages.push_back(language);
        if (calls_ != nullptr) calls_->push_back(name_);
        return outcome_;
    }
    int callCount() const {
        std::lock_guard lock(mutex_);
        // Each call adds exactly one privacy, so the length of that list is the number of calls.
        return static_cast<int>(privacies.size());
    }

    // Entry i of privacies and entry i of languages belong to the same call. Tests read both lists
    // directly, without the lock, once run has returned.
    mutable std::vector<Privacy> privacies;
    mutable std::vector<CaptureLanguage> languages;

private:
    std::string name_;
    LegOutcome outcome_;
    std::vector<std::string>* calls_;
    mutable std::mutex mutex_;
};

class TranscriptionChainTest : public ::testing::Test {
protected:
    // speech_ has non-zero samples, so the chain goes on to ask its legs. zeros_ has 1600 samples
    // that are all zero, which the chain settles by itself.
    void SetUp() override {
        speech_ = writeWav("speech.wav", {0, 120, -340, 2000, 0});
        zeros_ = writeWav("zeros.wav", std::vector<std::int16_t>(1600, 0));
    }

    std::filesystem::path writeWav(const std::string& name, const std::vector<std::int16_t>& samples) {
        auto path = dir_ / name;
        TestSupport::writeWav(path, samples);
        return path;
    }

    // Has to stay the first member: dir_ is initialised from it, and members are built in the
    // order of their declaration.
    TestSupport::TemporaryFolder folder_{"chain"};
    std::filesystem::path dir_ = folder_.path(), speech_, zeros_;
};

// Text is good when a letter or number is left after the bracketed parts are taken out. A bracket
// that is never closed hides nothing, so "(unclosed words" passes. Letters and digits outside
// ASCII count too, while punctuation outside ASCII does not.
TEST(GoodEnough, keepsTextWithALetterOrNumberOutsideBrackets) {
    struct Case {
        std::string text;
        bool good;
    };
    for (const auto& [text, good] : std::vector<Case>{
             {"", false},
             {"[music]", false},
             {"(laughs) [noise]", false},
             {"[music] hello", true},
             {"42", true},
             {"?!, ...", false},
             {"(unclosed words", true},
             {"[a [nested] b]", true},  // the first "]" closes; " b]" holds a letter
             {"  \n ", false},
             {"\xc3\xa9t\xc3\xa9", true},          // été
             {"\xd9\xa3", true},                   // Arabic-Indic digit three
             {"\xe2\x80\x94\xe2\x80\xa6", false},  // em dash, ellipsis
         }) {
        EXPECT_EQ(TranscriptionChain::goodEnough(text), good) << text;
    }
}

struct LegScript {
    std::string name;
    LegOutcome outcome;
};

// One row of the table. The called list holds the legs that were really asked, in order, so a
// skipped leg is absent from it although it still has an entry in the expected trail.
struct ChainCase {
    std::string title;
    std::vector<LegScript> legs;
    std::set<std::string> skipping;
    // The braces in the table fill, in this order, the accepted text, the leg that gave it, the
    // trail, the leg that heard nothing and the untrimmed text.
    ChainResult expected;
    std::vector<std::string> called;
};

// The rows fix who is named as having heard nothing. The first leg without speech sets the name, a
// later cloud leg that hears nothing takes it over, and a later phone leg does not. Failed and
// unavailable legs leave the name alone, and accepted text clears it. A skipped leg counts as one
// that heard nothing.
TEST_F(TranscriptionChainTest, walksTheLegsAsTheTableSays) {
    // A single auto covers the three names only as long as the three factories have the same
    // signature.
    auto text = LegOutcome::text, unavailable = LegOutcome::unavailable, failed = LegOutcome::failed;
    std::vector<ChainCase> cases = {
        {"accepted text is trimmed, heard keeps it whole",
         {{"speech", text("  two words\n")}},
         {},
         {"two words", "speech", {"speech: ok"}, std::nullopt, "  two words\n"},
         {"speech"}},
        {"a label only, then an unavailable cloud",
         {{"speech", text("[music]")}, {"cloud", unavailable("no cloud transcription service")}},
         {},
         {std::nullopt,
          std::nullopt,
          {"speech: no speech recognized", "cloud: unavailable (no cloud transcription service)"},
          "speech",
          std::nullopt},
         {"speech", "cloud"}},
        {"a cloud that hears nothing replaces the earlier name",
         {{"speech", text("")}, {"cloud", text("(silence)")}},
         {},
         {std::nullopt,
          std::nullopt,
          {"speech: no speech recognized", "cloud: no speech recognized"},
          "cloud",
          std::nullopt},
         {"speech", "cloud"}},
        {"another leg leaves an earlier name in place",
         {{"cloud", text("")}, {"phone", text(" ")}},
         {},
         {std::nullopt,
          std::nullopt,
          {"cloud: no speech recognized", "phone: no speech recognized"},
          "cloud",
          std::nullopt},
         {"cloud", "phone"}},
        {"failures and unavailability name nobody",
         {{"speech", failed("SpeechAnalyzer: broke")}, {"cloud", unavailable("x")}},
         {},
         {std::nullopt,
          std::nullopt,
          {"speech: failed (SpeechAnalyzer: broke)", "cloud: unavailable (x)"},
          std::nullopt,
          std::nullopt},
         {"speech", "cloud"}},
        {"a skipped leg is not called and heard nothing first",
         {{"speech", text("never asked")}, {"cloud", text("hello there")}},
         {"speech"},
         {"hello there", "cloud", {"speech: no speech recognized", "cloud: ok"}, std::nullopt, "hello there"},
         {"cloud"}},
        {"a skipped leg's name stays when later legs fail",
         {{"speech", text("never asked")}, {"cloud", unavailable("offline")}},
         {"speech"},
         {std::nullopt,
          std::nullopt,
          {"speech: no speech recognized", "cloud: unavailable (offline)"},
          "speech",
          std::nullopt},
         {"cloud"}},
        {"no later leg is asked after accepted text",
         {{"phone", text("[noise] 7 apples")}, {"cloud", text("other")}},
         {},
         {"[noise] 7 apples", "phone", {"phone: ok"}, std::nullopt, "[noise] 7 apples"},
         {"phone"}},
    };
    for (const auto& c : cases) {
        // New for each row and declared before the legs, because they all write to it through a
        // pointer. Sharing one list is what shows the order across legs.
        std::vector<std::string> called;
        TranscriptionChain::Legs legs;
        for (const auto& leg : c.legs)
            legs.push_back(std::make_shared<ScriptedLeg>(leg.name, leg.outcome, &called));
        TranscriptionChain chain(legs);
        EXPECT_EQ(chain.run(speech_, Privacy::standard, CaptureLanguage::fromCode("en"), c.skipping), c.expected)
            << c.title;
        EXPECT_EQ(called, c.called) << c.title;
    }
}

// Entries are joined with "; " and nothing goes before the first, which is the form
// legsThatHeardNoSpeech takes apart again. The failed cloud entry is left out of the set, since a
// timeout does not say that the recording is silent.
TEST_F(TranscriptionChainTest, storedTrailJoinsEntriesWithSemicolons) {
    TranscriptionChain chain({std::make_shared<ScriptedLeg>("speech", LegOutcome::text("[music]")),
                              std::make_shared<ScriptedLeg>("cloud", LegOutcome::failed("timed out"))});
    auto result = chain.run(speech_, Privacy::standard, CaptureLanguage::automatic());
    std::string stored;
    for (const auto& entry : result.trail)
        stored += (stored.empty() ? "" : "; ") + entry;
    EXPECT_EQ(stored, "speech: no speech recognized; cloud: failed (timed out)");
    EXPECT_EQ(TranscriptionChain::legsThatHeardNoSpeech(stored), std::set<std::string>{"speech"});
}

// Legs ahead of the first called cloud leg are given standard, whatever the recording's privacy
// is. From that cloud leg on, the real value is passed. With the order phone, cloud, speech and a
// private recording, the phone gets standard and the other two get private_.
TEST_F(TranscriptionChainTest, privacyReachesTheFirstCalledCloudLegAndEveryLegAfterIt) {
    auto phone = std::make_shared<ScriptedLeg>("phone", LegOutcome::unavailable("no iPhone near"));
    auto cloud = std::make_shared<ScriptedLeg>("cloud", LegOutcome::text(""));
    auto speech = std::make_shared<ScriptedLeg>("speech", LegOutcome::text("[music]"));
    TranscriptionChain chain({phone, cloud, speech});

    // None of the three answers acceptable text, so the walk goes through to the last leg.
    chain.run(speech_, Privacy::private_, CaptureLanguage::fromCode("de"));
    EXPECT_EQ(phone->privacies, std::vector<Privacy>{Privacy::standard});
    EXPECT_EQ(cloud->privacies, std::vector<Privacy>{Privacy::private_});
    EXPECT_EQ(speech->privacies, std::vector<Privacy>{Privacy::private_});
    EXPECT_EQ(speech->languages, std::vector<CaptureLanguage>{CaptureLanguage::fromCode("de")});

    // The asked form: once, after the phone and before the cloud leg.
    int asked = 0;
    // No count can be -1, so these values would show that the function never ran.
    int phoneCallsWhenAsked = -1, cloudCallsWhenAsked = -1;
    // This overload takes a function in place of the privacy and calls it only when the walk needs
    // the answer.
    chain.run(
        speech_,
        [&] {
            ++asked;
            phoneCallsWhenAsked = phone->callCount();
            cloudCallsWhenAsked = cloud->callCount();
            return Privacy(Privacy::private_);
        },
        CaptureLanguage::automatic());
    EXPECT_EQ(asked, 1);
    // The phone has one call from the first run and one from this run, made before the question.
    // The cloud leg still has only its call from the first run.
    EXPECT_EQ(phoneCallsWhenAsked, 2);
    EXPECT_EQ(cloudCallsWhenAsked, 1);
    // The lists also hold the first run's entry, so back() picks the one from this run.
    EXPECT_EQ(cloud->privacies.back(), Privacy::private_);
    EXPECT_EQ(speech->privacies.back(), Privacy::private_);
}

// Only a cloud leg that is about to be called makes the chain ask for the privacy. Here the cloud
// leg is skipped, so the question is never put, and the speech leg after it is still given
// standard.
TEST_F(TranscriptionChainTest, aSkippedCloudLegAsksNoPrivacy) {
    auto cloud = std::make_shared<ScriptedLeg>("cloud", LegOutcome::text("x"));
    auto speech = std::make_shared<ScriptedLeg>("speech", LegOutcome::text("words"));
    TranscriptionChain chain({cloud, speech});
    int asked = 0;
    auto result = chain.run(speech_,
                            [&] {
                                ++asked;
                                return Privacy(Privacy::private_);
                            },
                            CaptureLanguage::automatic(), {"cloud"});
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(cloud->callCount(), 0);
    EXPECT_EQ(speech->privacies, std::vector<Privacy>{Privacy::standard});
    EXPECT_EQ(result.trail, (std::vector<std::string>{"cloud: no speech recognized", "speech: ok"}));
    // The skipped cloud leg counts as having heard nothing, but the text accepted from speech
    // leaves no name behind.
    EXPECT_EQ(result.heardNothing, std::nullopt);
}

// With all-zero samples each leg gets the entry for no speech, whether it is to be skipped or not.
// Neither the legs nor the privacy function are called.
TEST_F(TranscriptionChainTest, digitalSilenceCallsNoLeg) {
    auto speech = std::make_shared<ScriptedLeg>("speech", LegOutcome::text("hello"));
    auto cloud = std::make_shared<ScriptedLeg>("cloud", LegOutcome::text("hello"));
    TranscriptionChain chain({speech, cloud});
    int asked = 0;
    auto result = chain.run(zeros_,
                            [&] {
                                ++asked;
                                return Privacy(Privacy::standard);
                            },
                            CaptureLanguage::automatic(), {"cloud"});
    // The first leg is named here. The cloud entry does not take the name over, as a called cloud
    // leg that hears nothing would during a walk.
    EXPECT_EQ(result, (ChainResult{std::nullopt,
                                   std::nullopt,
                                   {"speech: no speech recognized", "cloud: no speech recognized"},
                                   "speech",
                                   std::nullopt}));
    // None of the three counts can be negative, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(speech->callCount() + cloud->callCount() + asked, 0);
}

// A header without samples, or no file, does not prove silence. The chain still asks its leg, and
// the trail carries the leg's own failure instead of a false "no speech recognized", which would
// count as a heard recording when the trail is read back.
TEST_F(TranscriptionChainTest, anEmptyOrMissingRecordingIsNotSilence) {
    auto headerOnly = writeWav("empty.wav", {});
    for (const auto& path : {headerOnly, dir_ / "missing.wav"}) {
        auto speech = std::make_shared<ScriptedLeg>("speech", LegOutcome::failed("SpeechAnalyzer: no file"));
        TranscriptionChain chain({speech});
        auto result = chain.run(path, Privacy::standard, CaptureLanguage::automatic());
        EXPECT_EQ(speech->callCount(), 1) << path;
        EXPECT_EQ(result.trail, std::vector<std::string>{"speech: failed (SpeechAnalyzer: no file)"});
    }
}

// A FIFO in a recording's place would hold every leg (and the pass behind
// it) for good: no leg is asked, and the trail says why.
TEST_F(TranscriptionChainTest, somethingOtherThanARecordingInItsPlaceAsksNoLeg) {
    const auto fifo = dir_ / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open, so that a blocking open returns and fails here instead of hanging.
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The link leads to a recording with sound that the chain would accept under its own path, so
    // the refusal comes from the link itself.
    const auto link = dir_ / "link.wav";
    std::filesystem::create_symlink(speech_, link);
    for (const auto& path : {fifo, link}) {
        auto speech = std::make_shared<ScriptedLeg>("speech", LegOutcome::text("hello"));
        TranscriptionChain chain({speech});
        const auto result = chain.run(path, Privacy::standard, CaptureLanguage::automatic());
        EXPECT_EQ(speech->callCount(), 0) << path;
        EXPECT_FALSE(result.text) << path;
        // Stops the test on an empty trail, where front() would be undefined.
        ASSERT_EQ(result.trail.size(), 1u) << path;
        // Only the beginning is compared, so the reason inside the brackets is free to differ
        // between the FIFO and the link.
        EXPECT_TRUE(result.trail.front().starts_with("the recording cannot be read (")) << result.trail.front();
    }
    ::close(held);
}

// The missing file leaves no mark: the result equals a default one, with an empty trail.
TEST_F(TranscriptionChainTest, aChainWithoutLegsReadsNothing) {
    TranscriptionChain chain({});
    EXPECT_EQ(chain.run(dir_ / "missing.wav", Privacy::standard, CaptureLanguage::automatic()), ChainResult{});
}

// The words have to be the leg's own entry. In the second trail they also stand inside the cloud's
// failure reason, and that does not put cloud in the set.
TEST(TrailReading, findsTheLegsThatHeardNoSpeech) {
    EXPECT_EQ(TranscriptionChain::legsThatHeardNoSpeech(std::nullopt), std::set<std::string>{});
    EXPECT_EQ(TranscriptionChain::legsThatHeardNoSpeech(
                  "speech: no speech recognized; cloud: failed (server 500: no speech recognized here)"),
              std::set<std::string>{"speech"});
    EXPECT_EQ(TranscriptionChain::legsThatHeardNoSpeech("phone: no speech recognized; cloud: no speech recognized"),
              (std::set<std::string>{"phone", "cloud"}));
    // Builds the same entry that a run writes for a leg that is unavailable.
    EXPECT_EQ(TranscriptionChain::unavailable("cloud", "offline"), "cloud: unavailable (offline)");

    // Only the speech leg's entry in lastError decides. A new record has none, and a cloud leg
    // that heard nothing is not enough while speech was merely unavailable.
    CaptureRecord record;
    EXPECT_FALSE(TranscriptionChain::deviceHeardNoSpeech(record));
    record.lastError = "speech: unavailable (x); cloud: no speech recognized";
    EXPECT_FALSE(TranscriptionChain::deviceHeardNoSpeech(record));
    record.lastError = "speech: no speech recognized; cloud: unavailable (ai_permission_required)";
    EXPECT_TRUE(TranscriptionChain::deviceHeardNoSpeech(record));
}

}  // namespace
}  // namespace ZorurAza
