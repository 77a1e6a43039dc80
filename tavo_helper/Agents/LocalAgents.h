#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "ZorurAza/AgentGrant/AgentSecretStore.h"
#include "tavo_helper/Core/AgentGrant.h"
#include "tavo_helper/Core/AgentScope.h"
#include "tavo_helper/Core/PrivateNotes.h"
#include "tavo_helper/Model/Neighbours.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavo_helper {

class HelperModel;

// The helper's mirror of the grants the core keeps for outside assistants,
// and the driver of the core's assistant service: serve, list, connect,
// include or leave out private notes, revoke, and the hand-off of a grant to
// the assistant app `orvel` through the shared keychain item.
//
// Main thread only. It reaches the core through the central model, which it
// holds weakly (the model holds it as its AssistantService). No operation
// throws: failures land in `problem`, worded for the person.
class LocalAgents : public AssistantService {
public:
    static constexpr const char* serveFallback =
        "assistants on this computer cannot reach your notes right now. quit tavo helper and open it again.";
    static constexpr const char* connectFallback = "the assistant was not connected. try again.";
    static constexpr const char* orvelUnavailable =
        "orvel was not connected: this build of tavo helper cannot reach the keyring orvel shares. use connect an "
        "assistant and its command instead.";
    static constexpr const char* orvelFallback =
        "orvel was not connected. try again, or use connect an assistant and its command.";

    // `orvelItem`: where the grant handed to `orvel` is kept; none gives the
    // shared keychain item (account "orvel" in the shared access group).
    LocalAgents(Platform::Executor& main, std::weak_ptr<HelperModel> model,
                std::unique_ptr<ZorurAza::AgentSecretStore> orvelItem = nullptr);
    ~LocalAgents() override;
    LocalAgents(const LocalAgents&) = delete;
    LocalAgents& operator=(const LocalAgents&) = delete;

    // The grants as the core last listed them.
    Platform::Observable<std::vector<AgentGrant>> granted;
    // The core accepted "agents.serve" in this run and no stop followed.
    Platform::Observable<bool> serving{false};
    // The last failure, worded for the person.
    Platform::Observable<std::optional<std::string>> problem;
    // The id of the grant the shared item holds, when that grant is listed.
    Platform::Observable<std::optional<std::string>> orvelGrantID;

    // Asks the core to serve assistants for the signed-in person, then lists
    // the grants. Does nothing while serving; a call made while another
    // serve is on its way waits for that one instead of sending its own.
    Platform::Task<void> serve() override;
    // Lists the grants again; without a signed-in session, or when the core
    // cannot list them, everything stays as it was.
    Platform::Task<void> refresh();
    // At once: not serving, no grants, no orvel grant; then "agents.stop" in
    // a task of its own. Nothing while not serving.
    void stop() override;
    // Issues a grant and gives its secret, or none (the failure in `problem`).
    // The secret is the caller's to show once; nothing here keeps it.
    Platform::Task<std::optional<std::string>> connect(std::string name, std::set<AgentScope> scopes,
                                                       PrivateNotes privateNotes);
    // Issues a grant for `orvel` and hands it over through the shared item.
    Platform::Task<void> connectOrvel(std::set<AgentScope> scopes, PrivateNotes privateNotes);
    Platform::Task<void> setPrivateNotes(AgentGrant grant, PrivateNotes include);
    Platform::Task<void> revoke(AgentGrant grant);

    ZorurAza::AgentSecretStore& orvelItem() { return *orvelItem_; }

private:
    static Platform::Task<void> serveOnce(std::weak_ptr<HelperModel> weak, LocalAgents* self);
    std::shared_ptr<HelperModel> model() const { return model_.lock(); }

    Platform::Executor& main_;
    std::weak_ptr<HelperModel> model_;
    std::unique_ptr<ZorurAza::AgentSecretStore> orvelItem_;
    Platform::JoinHandle<void> serveRunning_;  // the serve on its way, if any
    std::uint64_t stops_ = 0;                  // stops so far, so a serve on its way can tell one came
    std::uint64_t serveStops_ = 0;             // the stops before the serve on its way began
    // Last, so it goes first: the tasks end before what they use.
    Platform::TaskScope scope_{main_};
};

// The scopes as sent: in AgentScope order, each once.
std::vector<AgentScope> scopeList(const std::set<AgentScope>& scopes);

}  // namespace tavo_helper
