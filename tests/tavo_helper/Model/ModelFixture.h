#pragma once

#include "FakePower.h"
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/Recorder/FixtureSource.h"
#include "ZorurAza/SignInHandoff/MemoryHandoffStore.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

namespace TestSupport {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline const std::filesystem::path standInCore = TAVO_BINARY_DIR "/standins/core/tavo-helper-core";

// The desktop as a test sees it: what was opened, and a scripted answer.
class RecordingWorkspace : public Platform::Workspace {
public:
    bool open(const std::string& address) override {
        std::lock_guard guard(mutex);
        opened.push_back(address);
        return true;
    }
    std::optional<std::filesystem::path> application(const std::string& id) override {
        std::lock_guard guard(mutex);
        if (id == installedID) return std::filesystem::path("/nonexistent/" + id + ".desktop");
        return std::nullopt;
    }
    bool openApplication(const std::filesystem::path& desktopFile) override {
        std::lock_guard guard(mutex);
        opened.push_back(desktopFile.string());
        return true;
    }
    void launchNewCopy() override {
        std::lock_guard guard(mutex);
        ++launches;
        if (launchFails) throw std::system_error(ENOENT, std::generic_category(), "no such program");
    }
    std::vector<std::string> openedSoFar() {
        std::lock_guard guard(mutex);
        return opened;
    }

    std::mutex mutex;
    std::vector<std::string> opened;
    std::string installedID;
    bool launchFails = false;
    int launches = 0;
};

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

// A login item with a scripted status and failures.
struct ScriptedLoginItem {
    tavo_helper::LoginItem::Status status = tavo_helper::LoginItem::Status::notRegistered;
    // What a registration leads to.
    tavo_helper::LoginItem::Status registered = tavo_helper::LoginItem::Status::enabled;
    bool fails = false;
    int registrations = 0, unregistrations = 0;

    tavo_helper::LoginItem item() {
        return tavo_helper::LoginItem{[this] { return status; },
                                      [this] {
                                          ++registrations;
                                          if (fails) throw std::runtime_error("login items refused");
                                          status = registered;
                                      },
                                      [this] {
                                          ++unregistrations;
                                          if (fails) throw std::runtime_error("login items refused");
                                          status = tavo_helper::LoginItem::Status::notRegistered;
                                      }};
    }
};

// The model over the stand-in core and, when asked, the stand-in server, on
// virtual time for its timers.
class ModelFixture : public ::testing::Test {
public:
    // Lets go of the model and waits until its tasks have let go of it too,
    // so that nothing of it (its core process above all) outlives the test
    // or works beside the next model.
    void endModel() {
        std::weak_ptr<tavo_helper::HelperModel> weak = model;
        model.reset();
        EXPECT_TRUE(executor.runUntil([&] { return weak.expired(); })) << "the model's tasks never ended";
        executor.runReady();
    }

protected:
    // Jobs are off unless a test turns them on: their report loop asks for
    // ever, and their requests would mix into every test's core log.
    void SetUp() override { defaults->set("runsJobs", false); }
    // The model's tasks may keep it a while after the test lets go: the
    // executor they resume on must outlive them.
    void TearDown() override { endModel(); }

    standins::ServerProcess& server() {
        if (!server_) server_ = std::make_unique<standins::ServerProcess>();
        return *server_;
    }
    // Info keys for the stand-in server; the main app's address is the
    // server too (it plays the main app's service).
    Json serverInfo(bool withApp = false) {
        Json info{{"NotesSupabaseURL", server().baseURL()}, {"NotesAnonKey", server().anonKey()}};
        if (withApp) info["NotesAppURL"] = server().baseURL();
        return info;
    }

    tavo_helper::HelperModel::Surroundings surroundings(Json info,
                                                        std::vector<std::pair<std::string, std::string>> coreEnv = {}) {
        coreEnv.emplace_back("TAVO_CORE_LOG", (folder / "core.log").string());
        tavo_helper::HelperModel::Surroundings made;
        made.info = std::move(info);
        made.defaults = defaults;
        made.support = folder / "Notes Helper";
        made.keychain = keychain;
        made.handoffStore = offers;
        made.core = tavo_helper::HelperCore::Options{standInCore, coreEnv, nullptr};
        made.loginItem = loginItem.item();
        made.workspace = workspace;
        made.agents = agents;
        made.mail = mail;
        made.quit = [this] { ++quits; };
        made.power = power;
        if (ownerConfirms)
            made.confirmOwner = [answer = *ownerConfirms]() -> Platform::Task<bool> { co_return answer; };
        made.microphone = microphone;
        made.legs = legs;
        made.environment = environment;
        return made;
    }
    void makeModel(Json info, std::vector<std::pair<std::string, std::string>> coreEnv = {}) {
        model = tavo_helper::HelperModel::make(executor, surroundings(std::move(info), std::move(coreEnv)));
    }

    template <class T>
    T run(Platform::Task<T> task) {
        return runToEnd(executor, std::move(task));
    }
    // Runs ready work until `done` holds (real time, virtual clock still).
    void runUntil(const std::function<bool()>& done) {
        EXPECT_TRUE(executor.runUntil(done)) << "the awaited state never came";
    }
    // Signs in with an e-mailed code from the stand-in server.
    void signInByCode(const std::string& email) {
        run(model->sendCode(email));
        auto code = server().emailedCode(email);
        ASSERT_TRUE(code);
        run(model->verifyCode(*code));
        ASSERT_EQ(model->signIn.get(), tavo_helper::HelperModel::SignIn::signedIn(email));
    }

    // The requests the stand-in core logged, with the pid that read each.
    std::vector<std::pair<int, Json>> coreLog() const {
        std::vector<std::pair<int, Json>> entries;
        std::ifstream in(folder / "core.log");
        for (std::string line; std::getline(in, line);) {
            auto space = line.find(' ');
            entries.emplace_back(std::stoi(line.substr(0, space)), Json::parse(line.substr(space + 1)));
        }
        return entries;
    }
    std::vector<std::string> coreOps() const {
        std::vector<std::string> ops;
        for (auto& [pid, message] : coreLog())
            if (message.contains("op")) ops.push_back(message["op"]);
        return ops;
    }
    std::vector<Json> coreRequests(const std::string& op) const {
        std::vector<Json> found;
        for (auto& [pid, message] : coreLog())
            if (message.value("op", "") == op) found.push_back(message);
        return found;
    }
    std::size_t count(const std::string& op) const { return coreRequests(op).size(); }

    Platform::ManualExecutor executor;
    TemporaryFolder privateFolder{"model-test"};
    std::filesystem::path folder = privateFolder.path();
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    std::shared_ptr<ZorurAza::MemoryHandoffStore> offers = std::make_shared<ZorurAza::MemoryHandoffStore>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<CountingAgents> agents = std::make_shared<CountingAgents>();
    std::shared_ptr<CountingMail> mail = std::make_shared<CountingMail>();
    ScriptedLoginItem loginItem;
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    std::optional<bool> ownerConfirms;  // none: the system's check
    // The voice notes' sound: quiet at its own pace, so silence takes two real minutes.
    std::function<std::shared_ptr<ZorurAza::AudioSource>()> microphone = [] {
        return std::make_shared<ZorurAza::FixtureSource>(std::vector<std::int16_t>(1600), 1.0, true);
    };
    ZorurAza::TranscriptionChain::Legs legs;
    std::map<std::string, std::string> environment;
    int quits = 0;
    std::unique_ptr<standins::ServerProcess> server_;
    std::shared_ptr<tavo_helper::HelperModel> model;
};

}  // namespace TestSupport
