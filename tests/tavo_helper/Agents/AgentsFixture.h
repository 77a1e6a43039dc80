#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"
#include "ZorurAza/AgentGrant/MemoryAgentSecretStore.h"
#include "ZorurAza/SignInHandoff/MemoryHandoffStore.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace TestSupport {

using Json = nlohmann::json;

// A desktop where nothing is installed and nothing opens.
struct BareDesktop : Platform::Workspace {
    bool open(const std::string&) override { return false; }
    std::optional<std::filesystem::path> application(const std::string&) override { return std::nullopt; }
    bool openApplication(const std::filesystem::path&) override { return false; }
    void launchNewCopy() override {}
};

// A grant item whose reads or removals fail on demand, over the memory twin.
class ScriptedSecretStore : public ZorurAza::AgentSecretStore {
public:
    std::optional<std::string> holder() override {
        if (failHolder) throw *failHolder;
        return memory.holder();
    }
    void write(const std::string& secret, const std::string& grantID) override { memory.write(secret, grantID); }
    void remove() override {
        if (failRemove) throw *failRemove;
        memory.remove();
    }

    ZorurAza::MemoryAgentSecretStore memory;
    std::optional<ZorurAza::AgentSecretStoreError> failHolder;
    std::optional<ZorurAza::AgentSecretStoreError> failRemove;
};

// The assistant service over the central model, the stand-in core and the
// stand-in server, on virtual time, with its grant item in memory.
class AgentsFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // The service's tasks end before the model they use.
        if (model) model->agents.reset();
        service.reset();
        model.reset();
        executor.runReady();
    }

    // The model and its assistant service; `coreEnv` scripts the stand-in core.
    void makeService(std::vector<std::pair<std::string, std::string>> coreEnv = {}) {
        coreEnv.emplace_back("TAVO_CORE_LOG", (folder / "core.log").string());
        tavo_helper::HelperModel::Surroundings made;
        made.info = Json{{"NotesSupabaseURL", server.baseURL()}, {"NotesAnonKey", server.anonKey()}};
        made.defaults = std::make_shared<Platform::MemoryDefaults>();
        // Jobs off: their report loop would keep a task of the model for ever.
        made.defaults->set("runsJobs", false);
        made.support = folder / "Notes Helper";
        made.keychain = std::make_shared<Platform::MemoryKeychain>();
        made.handoffStore = std::make_shared<ZorurAza::MemoryHandoffStore>();
        made.core =
            tavo_helper::HelperCore::Options{TAVO_BINARY_DIR "/standins/core/tavo-helper-core", coreEnv, nullptr};
        made.legs = ZorurAza::TranscriptionChain::Legs{};
        made.workspace = std::make_shared<BareDesktop>();
        made.quit = [] {};
        model = tavo_helper::HelperModel::make(executor, std::move(made));
        auto owned = std::make_unique<ScriptedSecretStore>();
        item = owned.get();
        service = std::make_shared<tavo_helper::LocalAgents>(executor, model, std::move(owned));
        model->agents = service;
    }
    // Signs in by e-mailed code, which starts the service.
    void signIn() {
        run(model->sendCode("ana@example.com"));
        auto code = server.emailedCode("ana@example.com");
        ASSERT_TRUE(code);
        run(model->verifyCode(*code));
        ASSERT_EQ(model->signIn.get(), tavo_helper::HelperModel::SignIn::signedIn("ana@example.com"));
    }

    template <class T>
    T run(Platform::Task<T> task) {
        return runToEnd(executor, std::move(task));
    }
    // Runs ready work until `done` holds (real time, virtual clock still).
    void runUntil(const std::function<bool()>& done) {
        EXPECT_TRUE(executor.runUntil(done)) << "the awaited state never came";
    }

    // The requests of `op` the stand-in core read, in order.
    std::vector<Json> coreRequests(const std::string& op) const {
        std::vector<Json> found;
        std::ifstream in(folder / "core.log");
        for (std::string line; std::getline(in, line);) {
            auto message = Json::parse(line.substr(line.find(' ') + 1));
            if (message.value("op", "") == op) found.push_back(message);
        }
        return found;
    }
    std::size_t count(const std::string& op) const { return coreRequests(op).size(); }

    // The grant named `name` as the service lists it.
    std::optional<tavo_helper::AgentGrant> listed(const std::string& name) const {
        for (const auto& grant : service->granted.get())
            if (grant.name == name) return grant;
        return std::nullopt;
    }

    Platform::ManualExecutor executor;
    TemporaryFolder privateFolder{"agents-test"};
    std::filesystem::path folder = privateFolder.path();
    standins::ServerProcess server;
    std::shared_ptr<tavo_helper::HelperModel> model;
    std::shared_ptr<tavo_helper::LocalAgents> service;
    ScriptedSecretStore* item = nullptr;
};

}  // namespace TestSupport
