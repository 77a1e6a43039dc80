#pragma once

#include "CaptureTwins.h"

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/SignInHandoff/MemoryHandoffStore.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Capture/Model/ModelCapture.h"
#include "tavo_helper/Capture/QuickCapture.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace TestSupport {

// The quick-capture controller over the real central model, signed in at
// the stand-in server, with the stand-in core; the panel is a twin.
class CaptureModelFixture : public ::testing::Test {
protected:
    // A desktop where nothing opens and nothing is installed.
    struct NoDesktop : Platform::Workspace {
        bool open(const std::string&) override { return false; }
        std::optional<std::filesystem::path> application(const std::string&) override { return std::nullopt; }
        bool openApplication(const std::filesystem::path&) override { return false; }
        void launchNewCopy() override {}
    };
    struct NoAgents : tavo_helper::AssistantService {
        Platform::Task<void> serve() override { co_return; }
        void stop() override {}
    };
    struct NoMail : tavo_helper::MailReaderResults {
        void clearResults() override {}
    };

    void TearDown() override {
        capture.reset();
        modelCapture.reset();
        model.reset();
        executor.runReady();
    }

    tavo_helper::HelperModel::Surroundings surroundings() {
        tavo_helper::HelperModel::Surroundings made;
        made.info = {{"NotesSupabaseURL", server.baseURL()}, {"NotesAnonKey", server.anonKey()}};
        made.defaults = std::make_shared<Platform::MemoryDefaults>();
        // Jobs off: their report loop would keep a task of the model for ever.
        made.defaults->set("runsJobs", false);
        made.support = folder / "Notes Helper";
        made.keychain = std::make_shared<Platform::MemoryKeychain>();
        made.handoffStore = std::make_shared<ZorurAza::MemoryHandoffStore>();
        made.core = tavo_helper::HelperCore::Options{TAVO_BINARY_DIR "/standins/core/tavo-helper-core",
                                                     {{"TAVO_CORE_LOG", (folder / "core.log").string()}},
                                                     nullptr};
        made.legs = ZorurAza::TranscriptionChain::Legs{};
        made.loginItem =
            tavo_helper::LoginItem{[] { return tavo_helper::LoginItem::Status::notRegistered; }, [] {}, [] {}};
        made.workspace = std::make_shared<NoDesktop>();
        made.agents = std::make_shared<NoAgents>();
        made.mail = std::make_shared<NoMail>();
        made.quit = [] {};
        return made;
    }

    // Makes the model, signs in by an e-mailed code, and makes the
    // controller with the microphone in `microphone`.
    void start(std::optional<tavo_helper::PermissionState> microphone,
               tavo_helper::HelperModel::Surroundings made = {}) {
        model = tavo_helper::HelperModel::make(executor, made.defaults ? std::move(made) : surroundings());
        const std::string email = "ada@example.com";
        runToEnd(executor, model->sendCode(email));
        auto code = server.emailedCode(email);
        ASSERT_TRUE(code);
        runToEnd(executor, model->verifyCode(*code));
        ASSERT_EQ(model->signIn.get(), tavo_helper::HelperModel::SignIn::signedIn(email));

        modelCapture = std::make_unique<tavo_helper::ModelCapture>(*model);
        tavo_helper::QuickCapture::Surroundings s;
        s.microphoneState = [microphone]() -> Platform::Task<std::optional<tavo_helper::PermissionState>> {
            co_return microphone;
        };
        capture = std::make_unique<tavo_helper::QuickCapture>(executor, *modelCapture, std::move(s),
                                                              [this](tavo_helper::QuickCapture&) {
                                                                  auto twin = std::make_unique<PanelTwin>();
                                                                  panel = twin.get();
                                                                  return twin;
                                                              });
        executor.runReady();  // the panel's first reading of the microphone
    }

    void settle() {
        EXPECT_TRUE(executor.runUntil([&] { return model->runningTasks() == 0 && !model->syncing.get(); }));
    }

    // The requests of one op the stand-in core received.
    std::vector<nlohmann::json> coreRequests(const std::string& op) const {
        std::vector<nlohmann::json> found;
        std::ifstream in(folder / "core.log");
        for (std::string line; std::getline(in, line);) {
            auto message = nlohmann::json::parse(line.substr(line.find(' ') + 1));
            if (message.value("op", "") == op) found.push_back(message);
        }
        return found;
    }

    Platform::ManualExecutor executor;
    TemporaryFolder privateFolder{"capture-model"};
    std::filesystem::path folder = privateFolder.path();
    standins::ServerProcess server;
    std::shared_ptr<tavo_helper::HelperModel> model;
    std::unique_ptr<tavo_helper::ModelCapture> modelCapture;
    std::unique_ptr<tavo_helper::QuickCapture> capture;
    PanelTwin* panel = nullptr;
};

}  // namespace TestSupport
