// The whole road of a voice note with the real pieces: sign-in by e-mailed
// code against the stand-in server, a spoken recording through the fixture
// source, the on-device transcription, and the hand-over to the stand-in
// core; then the same road with the core killed mid hand-over, and with the
// helper itself killed mid-recording.

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Process/ChildProcess.h"
#include "ZorurAza/Recorder/FixtureSource.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/SpokenAudio.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace tavo_helper {
namespace {

using Json = nlohmann::json;
using ZorurAza::CaptureState;
using namespace std::chrono_literals;

const std::filesystem::path standInCore = TAVO_BINARY_DIR "/standins/core/tavo-helper-core";

class EndToEnd : public ::testing::Test {
protected:
    // The model's tasks may keep it a while after the test lets go: the
    // executor they resume on must outlive them.
    void TearDown() override {
        std::weak_ptr<HelperModel> weak = model;
        model.reset();
        runUntil([&] { return weak.expired(); });
        executor.runReady();
    }

    void makeModel(std::vector<std::pair<std::string, std::string>> coreEnv = {}) {
        coreEnv.emplace_back("TAVO_CORE_LOG", (folder / "core.log").string());
        HelperModel::Surroundings made;
        made.info = Json{{"NotesSupabaseURL", server.baseURL()}, {"NotesAnonKey", server.anonKey()}};
        made.defaults = defaults;
        made.support = support;
        made.keychain = keychain;
        made.environment = {{"LANG", "en_US.UTF-8"}};
        made.core = HelperCore::Options{standInCore, coreEnv, nullptr};
        made.legs = ZorurAza::TranscriptionChain::Legs{
            std::make_shared<ZorurAzaSpeech::SpeechLeg>(std::vector<std::string>{"en-US"})};
        made.microphone = [this] {
            source = std::make_shared<ZorurAza::FixtureSource>(spoken, 10.0);
            return source;
        };
        model = HelperModel::make(executor, std::move(made));
    }
    template <class T>
    T run(Platform::Task<T> task) {
        return TestSupport::runToEnd(executor, std::move(task));
    }
    // Runs ready work until `done` holds, looking again every 10 ms: a line
    // the core writes to its log, or a block the source plays, posts no work
    // that would wake the executor.
    void runUntil(const std::function<bool()>& done) {
        std::jthread ticker([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                executor.post([] {});
                std::this_thread::sleep_for(10ms);
            }
        });
        ASSERT_TRUE(executor.runUntil(done, 120s)) << "the awaited state never came";
    }
    void signIn() {
        run(model->sendCode("road@example.com"));
        auto code = server.emailedCode("road@example.com");
        ASSERT_TRUE(code);
        run(model->verifyCode(*code));
        ASSERT_EQ(model->signIn.get(), HelperModel::SignIn::signedIn("road@example.com"));
    }
    // Records the whole spoken sample and stops; gives the capture's id.
    std::string recordNote() {
        model->startRecording();
        runUntil([&] { return model->recording.get(); });
        const auto id = *model->recorder->activeID();
        runUntil([&] { return source->delivered() == source->totalSamples(); });
        model->stopRecording();
        return id;
    }

    // The requests the stand-in core read, with the pid that read each.
    std::vector<std::pair<int, Json>> coreLog() const {
        std::vector<std::pair<int, Json>> entries;
        std::ifstream in(folder / "core.log");
        for (std::string line; std::getline(in, line);) {
            auto space = line.find(' ');
            entries.emplace_back(std::stoi(line.substr(0, space)), Json::parse(line.substr(space + 1)));
        }
        return entries;
    }
    std::vector<std::pair<int, Json>> coreRequests(const std::string& op) const {
        std::vector<std::pair<int, Json>> found;
        for (auto& entry : coreLog())
            if (entry.second.value("op", "") == op) found.push_back(entry);
        return found;
    }
    ZorurAza::CaptureRecord row(const std::string& id) { return *model->captures->capture(id); }

    Platform::ManualExecutor executor;
    standins::ServerProcess server;
    TestSupport::TemporaryFolder privateFolder{"end-to-end"};
    std::filesystem::path folder = privateFolder.path();
    std::filesystem::path support = folder / "Notes Helper";
    std::filesystem::path spoken = TestSupport::speech(folder, "spoken", 1.0, 16000, 1, "please buy milk and bread");
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    std::shared_ptr<ZorurAza::FixtureSource> source;
    std::shared_ptr<HelperModel> model;
};

TEST_F(EndToEnd, ASpokenNoteReachesTheCoreWithItsAudioAndItsText) {
    makeModel();
    signIn();
    const auto id = recordNote();
    runUntil([&] { return !coreRequests("capture").empty() && !model->syncing.get(); });

    const auto handed = coreRequests("capture").at(0).second;
    EXPECT_EQ(handed["capture"], id);
    EXPECT_EQ(handed["audio"], model->captures->audioURL(row(id)).string());
    EXPECT_TRUE(std::filesystem::exists(handed["audio"].get<std::string>()));
    ASSERT_TRUE(handed["transcript"].is_string());
    const std::string transcript = handed["transcript"];
    EXPECT_TRUE(ZorurAza::TranscriptionChain::goodEnough(transcript)) << transcript;
    EXPECT_EQ(handed["by"], "speech");
    EXPECT_EQ(row(id).state, CaptureState::transcribed);
    EXPECT_EQ(row(id).rawTranscript, transcript);
    EXPECT_TRUE(row(id).serverWritten);
}

TEST_F(EndToEnd, ACoreKilledMidHandOverLosesNothingAndGetsNothingTwice) {
    // The core holds each capture's answer long enough to be killed first.
    makeModel({{"TAVO_CORE_DELAY", "capture:1500"}});
    signIn();
    const auto id = recordNote();
    runUntil([&] { return coreRequests("capture").size() == 1; });
    const int first = model->core->process()->pid();
    ::kill(first, SIGKILL);

    // The hand-over fails as passing: shown to nobody, tried again later.
    runUntil([&] { return !model->syncing.get(); });
    EXPECT_EQ(model->problem.get(), std::nullopt);
    EXPECT_EQ(model->updateTries, 1);
    EXPECT_FALSE(row(id).serverWritten);

    // A second later the replay sets a new core up as the old one was. The
    // voice note's jobs setting, which follows the failed update, may reach
    // the new core too and send its own "start", depending on the pace.
    executor.advance(1s);
    runUntil([&] { return coreRequests("start").size() >= 2 && coreRequests("session").size() >= 2; });
    EXPECT_NE(coreRequests("start").back().first, first);

    // The retry finishes the hand-over.
    executor.advance(29s);
    runUntil([&] { return model->updateTries == 0 && !model->syncing.get(); });
    EXPECT_TRUE(row(id).serverWritten);
    const auto handed = coreRequests("capture");
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].first, first) << "read by the killed core, never answered";
    EXPECT_NE(handed[1].first, first);
    EXPECT_EQ(handed[1].second["capture"], id);

    // A later update hands nothing again.
    run(model->updateNotes(HelperModel::Press::pressed));
    EXPECT_EQ(coreRequests("capture").size(), 2u);
}

TEST_F(EndToEnd, AHelperKilledMidRecordingHandsItsNoteOverAtTheNextStart) {
    std::string output;
    std::optional<Platform::ExitStatus> ended;
    Platform::LaunchOptions helper;
    helper.executable = TAVO_END_TO_END_HELPER;
    helper.arguments = {support.string(), spoken.string()};
    auto child = Platform::ChildProcess::launch(
        helper, executor, [&](Platform::Bytes bytes) { output += Platform::toString(bytes); },
        [&](Platform::ExitStatus status) { ended = status; });
    runUntil([&] { return output.find('\n') != std::string::npos || ended; });
    ASSERT_EQ(output, "recording\n");
    ::kill(child->pid(), SIGKILL);
    runUntil([&] { return ended.has_value(); });
    child.reset();

    // The next start: the launch's transcription pass recovers the note, and
    // the sign-in's update hands it over.
    makeModel();
    const auto rows = model->captures->all();
    ASSERT_EQ(rows.size(), 1u);
    const auto id = rows[0].id;
    ASSERT_EQ(rows[0].state, CaptureState::recording);
    run(model->transcribePending());
    EXPECT_TRUE(row(id).recovered);
    EXPECT_EQ(row(id).state, CaptureState::transcribed);
    signIn();
    runUntil([&] { return !coreRequests("capture").empty() && !model->syncing.get(); });
    const auto handed = coreRequests("capture").at(0).second;
    EXPECT_EQ(handed["capture"], id);
    EXPECT_EQ(handed["transcript"], *row(id).rawTranscript);
    EXPECT_TRUE(row(id).serverWritten);
}

}  // namespace
}  // namespace tavo_helper
