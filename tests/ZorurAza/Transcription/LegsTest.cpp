/*
 * Drives the cloud and phone legs against fakes and checks which LegOutcome each answer or error
 * becomes. Test and leg share the fake through a shared_ptr, so setting its fields between calls
 * changes the leg's next answer. The fakes note a call before they throw, which lets an empty call
 * list prove that the service was not reached.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZorurAza/Transcription/CloudLeg.h"
#include "ZorurAza/Transcription/PhoneLeg.h"
#include "ZorurAza/Transcription/RelayError.h"

namespace ZorurAza {
namespace {

class FakeCloud : public CloudTranscriber {
public:
    std::string transcribe(const std::filesystem::path& audio, const CaptureLanguage& language,
                           std::stop_token) override {
        // Only the file name is kept, so /a/x.wav in the automatic language is noted as "x.wav
        // auto".
        calls.push_back(audio.filename().string() + " " + language.stored());
        if (error) throw std::runtime_error(*error);
        return text;
    }
    std::string text = "hello";
    std::optional<std::string> error;
    std::vector<std::string> calls;
};

class FakeRelay : public PhoneRelay {
public:
    bool reachable() const override { return near; }
    std::string transcribe(const std::filesystem::path&, const CaptureLanguage& language, std::stop_token) override {
        calls.push_back(language.stored());
        // Throws a copy, so the stored error stays set and would be thrown again on the next call.
        if (error) throw *error;
        return "from the phone";
    }
    bool near = true;
    std::optional<RelayError> error;
    std::vector<std::string> calls;
};

TEST(CloudLeg, neverSendsAPrivateRecordingAndReportsFailuresAsUnavailable) {
    auto service = std::make_shared<FakeCloud>();
    CloudLeg leg(service);
    EXPECT_EQ(leg.name(), "cloud");
    EXPECT_EQ(std::string(CloudLeg::legName), "cloud");

    // The leg refuses a private recording before it touches the service.
    EXPECT_EQ(leg.transcribe("/a/x.wav", Privacy::private_, CaptureLanguage::automatic()),
              LegOutcome::unavailable("private captures are not sent to the cloud"));
    EXPECT_TRUE(service->calls.empty());

    EXPECT_EQ(leg.transcribe("/a/x.wav", Privacy::standard, CaptureLanguage::automatic()), LegOutcome::text("hello"));
    EXPECT_EQ(service->calls, std::vector<std::string>{"x.wav auto"});

    service->error = "ai_permission_required";
    // The exception's message becomes the reason word for word, and nothing is thrown to the
    // caller.
    EXPECT_EQ(leg.transcribe("/a/x.wav", Privacy::standard, CaptureLanguage::fromCode("fr")),
              LegOutcome::unavailable("ai_permission_required"));

    EXPECT_EQ(CloudLeg().transcribe("/a/x.wav", Privacy::standard, CaptureLanguage::automatic()),
              LegOutcome::unavailable("no cloud transcription service"));
}

TEST(PhoneLeg, turnsTheRelaysAnswersIntoOutcomes) {
    EXPECT_EQ(PhoneLeg().name(), "phone");
    EXPECT_EQ(PhoneLeg().transcribe("/a/x.wav", Privacy::standard, CaptureLanguage::automatic()),
              LegOutcome::unavailable("no iPhone app to hand to"));

    auto relay = std::make_shared<FakeRelay>();
    PhoneLeg leg(relay);
    relay->near = false;
    // Reachability is checked before anything is handed over, so no call is noted while the phone
    // is away.
    EXPECT_EQ(leg.transcribe("/a/x.wav", Privacy::standard, CaptureLanguage::automatic()),
              LegOutcome::unavailable("no iPhone near"));
    EXPECT_TRUE(relay->calls.empty());

    relay->near = true;
    // The phone leg accepts a private recording, which the cloud leg refuses.
    EXPECT_EQ(leg.transcribe("/a/x.wav", Privacy::private_, CaptureLanguage::fromCode("de")),
              LegOutcome::text("from the phone"));
    EXPECT_EQ(relay->calls, std::vector<std::string>{"de"});

    struct Case {
        RelayError error;
        LegOutcome outcome;
    };
    // The phone's silence message has to match exactly: "no speech recognized" becomes empty text,
    // meaning nothing was heard, while the same words with a full stop count as an error. The wait
    // is cut to whole seconds, so 90.9 prints as 90.
    for (const auto& [error, outcome] : std::vector<Case>{
             {RelayError::phone("no speech recognized"), LegOutcome::text("")},
             {RelayError::phone("no speech recognized."),
              LegOutcome::unavailable("the iPhone could not transcribe it: no speech recognized.")},
             {RelayError::noAnswer(90.9), LegOutcome::unavailable("the iPhone did not answer within 90 s")},
             {RelayError::notNear(), LegOutcome::unavailable("no iPhone near")},
             {RelayError::unexpected(), LegOutcome::unavailable("the iPhone answered something else")},
         }) {
        relay->error = error;
        EXPECT_EQ(leg.transcribe("/a/x.wav", Privacy::standard, CaptureLanguage::automatic()), outcome) << error.what();
    }
}

TEST(RelayError, comparesByCaseAndValue) {
    EXPECT_EQ(RelayError::phone("a"), RelayError::phone("a"));
    EXPECT_FALSE(RelayError::phone("a") == RelayError::phone("b"));
    // The wait is part of the value, so two timeouts of different length are not equal.
    EXPECT_FALSE(RelayError::noAnswer(90) == RelayError::noAnswer(30));
    EXPECT_FALSE(RelayError::notNear() == RelayError::unexpected());
    // Half a second is cut to 0, not rounded up.
    EXPECT_STREQ(RelayError::noAnswer(0.5).what(), "the iPhone did not answer within 0 s");
}

}  // namespace
}  // namespace ZorurAza
