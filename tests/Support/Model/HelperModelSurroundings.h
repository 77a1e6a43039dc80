#pragma once

#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/SignInHandoff/MemoryHandoffStore.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/Model/RecordingWorkspace.h"
#include "tests/Support/Model/ScriptedLoginItem.h"
#include "tests/Support/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// What the central model is made with in a test, whatever runs it: a private
// folder holding its support folder and the stand-in core's log, user
// defaults with jobs off, a keychain, a hand-off store, a desktop and a login
// item the test scripts, no speech, and the stand-in server once asked for.
class HelperModelSurroundings {
public:
    using Json = nlohmann::json;
    using CoreEnvironment = std::vector<std::pair<std::string, std::string>>;

    explicit HelperModelSurroundings(const std::string& folderPrefix = "helper-model");
    virtual ~HelperModelSurroundings();
    HelperModelSurroundings(const HelperModelSurroundings&) = delete;
    HelperModelSurroundings& operator=(const HelperModelSurroundings&) = delete;

    // The stand-in server, started on first use.
    standins::ServerProcess& server();
    // Info keys for the stand-in server; `withApp`: the main app's address is
    // the server too (it plays the main app's service).
    Json serverInfo(bool withApp = false);
    // The model's surroundings with these Info keys, over the stand-in core;
    // `coreEnvironment` scripts the core.
    tavo_helper::HelperModel::Surroundings surroundings(Json info, CoreEnvironment coreEnvironment = {});

    // The requests the stand-in core logged, with the pid that read each.
    std::vector<std::pair<int, Json>> coreLog() const;
    // The ops of those requests, in order; of one core process's only, given its pid.
    std::vector<std::string> coreOps(std::optional<int> pid = std::nullopt) const;
    // The requests (those with an op), in order; of one core process's only, given its pid.
    std::vector<Json> coreRequestsOf(std::optional<int> pid) const;
    // The requests of one op, in order.
    std::vector<Json> coreRequests(const std::string& op) const;
    std::size_t count(const std::string& op) const { return coreRequests(op).size(); }

    TemporaryFolder privateFolder;
    std::filesystem::path folder = privateFolder.path();
    std::filesystem::path support = folder / "Notes Helper";
    // Jobs off unless a test turns them on: their report loop asks for ever,
    // keeps a task of the model, and mixes its requests into the core's log.
    std::shared_ptr<Platform::MemoryDefaults> defaults = jobsOff();
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    std::shared_ptr<ZorurAza::MemoryHandoffStore> offers = std::make_shared<ZorurAza::MemoryHandoffStore>();
    std::shared_ptr<RecordingWorkspace> workspace = std::make_shared<RecordingWorkspace>();
    ScriptedLoginItem loginItem;
    // Makes the source of a voice note; none: the default sound input.
    std::function<std::shared_ptr<ZorurAza::AudioSource>()> microphone;
    ZorurAza::TranscriptionChain::Legs legs;
    // The model's transport; none: the system's.
    std::shared_ptr<Platform::HttpTransport> transport;
    // The model's own copy of the process environment.
    std::map<std::string, std::string> environment;
    int quits = 0;

protected:
    // Adds what a folder's own tests give the model beyond these.
    virtual void addOwn(tavo_helper::HelperModel::Surroundings&) {}

private:
    static std::shared_ptr<Platform::MemoryDefaults> jobsOff();

    std::unique_ptr<standins::ServerProcess> server_;
};

}  // namespace TestSupport
