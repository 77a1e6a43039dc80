#pragma once

#include "FakePower.h"
#include "Platform/Async/Spawn.h"
#include "ZorurAza/Recorder/FixtureSource.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/Model/HelperModelFixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace TestSupport {

using Json = nlohmann::json;
using namespace std::chrono_literals;

struct CountingAgents : tavo_helper::AssistantService {
    Platform::Task<void> serve() override {
        ++served;
        co_return;
    }
    void stop() override { ++stopped; }
    int served = 0, stopped = 0;
};

struct CountingMail : tavo_helper::MailReaderResults {
    void clearResults() override { ++cleared; }
    int cleared = 0;
};

// The model over the stand-in core and, when asked, the stand-in server, on
// virtual time for its timers, with the services it tells counted, the
// power state and the owner's answer set by the test, and a quiet
// microphone.
class ModelFixture : public HelperModelFixture {
protected:
    // The voice notes' sound: quiet at its own pace, so silence takes two real minutes.
    ModelFixture() {
        microphone = [] {
            return std::make_shared<ZorurAza::FixtureSource>(std::vector<std::int16_t>(1600), 1.0, true);
        };
    }

    void addOwn(tavo_helper::HelperModel::Surroundings& made) override {
        made.agents = agents;
        made.mail = mail;
        made.power = power;
        if (ownerAnswers)
            made.checkOwner = [answer = *ownerAnswers]() -> Platform::Task<tavo_helper::HelperModel::OwnerCheck> {
                co_return answer;
            };
    }

    std::shared_ptr<CountingAgents> agents = std::make_shared<CountingAgents>();
    std::shared_ptr<CountingMail> mail = std::make_shared<CountingMail>();
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    std::optional<tavo_helper::HelperModel::OwnerCheck> ownerAnswers;  // none: the system's check
};

}  // namespace TestSupport
