/*
 * Mirrors the core's grants into observables and passes requests on to the core. An operation
 * locks the weak model, connects the core, asks it, words the outcome into `problem` and, after a
 * change, calls refresh to list the grants anew instead of editing them here. stops_ ties a
 * sign-out to work in flight: serve, serveOnce and refresh remember its value and compare it after
 * waiting, so an answer meant for the previous person is dropped. serve starts one serveOnce at a
 * time and lets other callers join it.
 */
#include "tavo_helper/Agents/LocalAgents.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/AgentGrant/AgentGrantKeychain.h"
#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"
#include "ZorurAza/AgentGrant/OrvelGrant.h"
#include "tavo_helper/Core/ExplainedFailure.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Model/HelperModel.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace tavo_helper {

using Platform::Task;

namespace {

std::unique_ptr<ZorurAza::AgentSecretStore> sharedItem() {
    return std::make_unique<ZorurAza::AgentGrantKeychain>(std::string(ZorurAza::OrvelGrant::name),
                                                          std::string(ZorurAza::AgentGrantKeychain::group));
}

// Rethrows to learn the type, so `error` must not be null. Another exception derived from
// std::exception gives false.
bool isUnavailable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ZorurAza::AgentSecretStoreError& storeError) {
        return storeError.kind() == ZorurAza::AgentSecretStoreError::Kind::unavailable;
    } catch (const std::exception&) {
        return false;
    }
}

// The grant for `orvel`, issued by the core.
Task<ZorurAza::OrvelGrant::IssuedGrant> issue(std::shared_ptr<HelperCore> core, std::vector<AgentScope> scopes,
                                              PrivateNotes privateNotes) {
    auto answer =
        co_await core->agentsConnect(std::string(ZorurAza::OrvelGrant::name), std::move(scopes), privateNotes);
    co_return ZorurAza::OrvelGrant::IssuedGrant{answer.first.id, std::move(answer.second)};
}

// The core and the id are by-value parameters, so they live in this coroutine's own frame and do
// not depend on the lambda in connectOrvel that made the call.
Task<void> withdraw(std::shared_ptr<HelperCore> core, std::string grantID) {
    co_await core->agentsRevoke(std::move(grantID));
}

Task<void> tellCoreStopped(std::shared_ptr<HelperCore> core) { co_await core->agentsStop(); }

}  // namespace

// Walks allAgentScopes and not the set, so the order comes from that list; an empty set gives an
// empty list.
std::vector<AgentScope> scopeList(const std::set<AgentScope>& scopes) {
    std::vector<AgentScope> list;
    for (auto scope : allAgentScopes)
        if (scopes.contains(scope)) list.push_back(scope);
    return list;
}

LocalAgents::LocalAgents(Platform::Executor& main, std::weak_ptr<HelperModel> model,
                         std::unique_ptr<ZorurAza::AgentSecretStore> orvelItem)
    : main_(main), model_(std::move(model)), orvelItem_(orvelItem ? std::move(orvelItem) : sharedItem()) {}

LocalAgents::~LocalAgents() = default;

Task<void> LocalAgents::serve() {
    if (serving.get()) co_return;
    // One "agents.serve" at a time: a second call joins the one on its way,
    // unless a stop came since that one began: it ends without serving, so
    // this call waits for it and then serves whoever is signed in now.
    auto onItsWay = [this] { return serveRunning_ && !serveRunning_.isDone() && !serveRunning_.isAbandoned(); };
    while (onItsWay() && serveStops_ != stops_) {
        // A copy, since another caller may put a new serve into serveRunning_ while this one
        // waits.
        const auto stale = serveRunning_;
        co_await stale.join();
    }
    // Another caller may have started and finished a serve during the wait.
    if (serving.get()) co_return;
    if (!onItsWay()) {
        // Recorded together with the spawn, so a later stop makes the two counts differ and marks
        // this serve as stale: begun at 2, a stop takes stops_ to 3, and the next call to serve
        // waits in the loop above.
        serveStops_ = stops_;
        serveRunning_ = scope_.spawn(serveOnce(model_, this));
    }
    const auto running = serveRunning_;
    co_await running.join();
}

Task<void> LocalAgents::serveOnce(std::weak_ptr<HelperModel> weak, LocalAgents* self) {
    // Taken before the first await, so a stop during any of the waits below shows up as a
    // difference.
    const auto stops = self->stops_;
    std::exception_ptr failure;
    try {
        auto model = weak.lock();
        if (!model) co_return;
        co_await model->connectCore();
        co_await model->handKey();
        const std::string org = co_await model->organisationID();
        // Held for the core's restarts: never for a person who has gone.
        if (stops != self->stops_) co_return;
        co_await model->core->agentsServe(org, model->support / "store.sqlite");
    } catch (const Platform::Cancelled&) {
        // Cancellation is passed on and not worded as a problem.
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure && stops != self->stops_) {
        // Ended by a sign-out (or a stop): the failure is not the next
        // person's problem line.
        Platform::logFailure("agents: serve ended by a stop", failure);
        co_return;
    }
    if (failure) {
        self->problem.set(explain(failure, serveFallback, "agents: serve"));
        co_return;
    }
    // A sign-out while the core was being asked stopped the service before it
    // started; marking it serving now would keep the next sign-in from
    // serving its own person.
    if (stops != self->stops_) co_return;
    self->serving.set(true);
    self->problem.set(std::nullopt);
    co_await self->refresh();
}

Task<void> LocalAgents::refresh() {
    auto model = this->model();
    if (!model || !model->session || !model->session->isSignedIn()) co_return;
    const auto stops = stops_;
    std::optional<std::vector<AgentGrant>> listed;
    std::exception_ptr failure;
    try {
        co_await model->connectCore();
        listed = co_await model->core->agentsList();
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Only logged: refresh leaves `problem` alone, so a line that an operation set just before
    // calling it stays.
    if (failure) Platform::logFailure("agents: list", failure);
    // A list asked for before a sign-out is the last person's.
    if (stops != stops_) co_return;
    if (listed) {
        granted.set(*listed);
        // Only a list the core gave can tell that the item's grant is gone:
        // a failed listing must not delete a grant `orvel` relies on.
        std::vector<std::string> live;
        for (const auto& grant : granted.get())
            live.push_back(grant.id);
        Platform::bestEffort("agents: orvel item not reconciled",
                             [&] { ZorurAza::OrvelGrant::reconcile(live, *orvelItem_); });
    }
    // Read after the reconcile, to see what that left. This also runs after a failed listing, and
    // then compares with the grants listed earlier.
    std::optional<std::string> holder;
    Platform::bestEffort("agents: orvel item not read", [&] { holder = orvelItem_->holder(); });
    const auto& grants = granted.get();
    // The item may name a grant that is not in the list; orvelGrantID is then set to none.
    const bool listedHolder = holder && std::any_of(grants.begin(), grants.end(),
                                                    [&](const AgentGrant& grant) { return grant.id == *holder; });
    orvelGrantID.set(listedHolder ? holder : std::nullopt);
}

void LocalAgents::stop() {
    // Counted even when not serving: that is how a serve still on its way learns of the stop.
    ++stops_;
    if (!serving.get()) return;
    serving.set(false);
    granted.set({});
    orvelGrantID.set(std::nullopt);
    // The task holds its own share of the core, so it does not need the model to last until the
    // core has answered.
    if (auto model = this->model()) scope_.launch(tellCoreStopped(model->core));
}

Task<std::optional<std::string>> LocalAgents::connect(std::string name, std::set<AgentScope> scopes,
                                                      PrivateNotes privateNotes) {
    auto model = this->model();
    if (!model) co_return std::nullopt;
    std::optional<std::string> secret;
    std::exception_ptr failure;
    try {
        co_await model->connectCore();
        // The grant in answer.first is not used: the refresh below brings it in with the rest of
        // the list.
        auto answer = co_await model->core->agentsConnect(std::move(name), scopeList(scopes), privateNotes);
        secret = std::move(answer.second);
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        problem.set(explain(failure, connectFallback, "agents: connect"));
        co_return std::nullopt;
    }
    problem.set(std::nullopt);
    co_await refresh();
    co_return secret;
}

Task<void> LocalAgents::connectOrvel(std::set<AgentScope> scopes, PrivateNotes privateNotes) {
    auto model = this->model();
    if (!model) co_return;
    // Carried out of the handler because C++ does not allow co_await inside a catch block, and
    // refresh is awaited after success and failure alike.
    std::exception_ptr failure;
    try {
        co_await model->connectCore();
        auto core = model->core;
        ZorurAza::OrvelGrant::MakeGrant make = [core, list = scopeList(scopes), privateNotes] {
            return issue(core, list, privateNotes);
        };
        ZorurAza::OrvelGrant::RevokeGrant revoke = [core](std::string grantID) {
            return withdraw(core, std::move(grantID));
        };
        co_await ZorurAza::OrvelGrant::connect(std::move(make), std::move(revoke), *orvelItem_);
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // An unavailable store has a line of its own because the advice differs: orvelUnavailable
    // points straight to the command, while the fallback also suggests trying again.
    if (!failure)
        problem.set(std::nullopt);
    else if (isUnavailable(failure))
        problem.set(orvelUnavailable);
    else
        problem.set(explain(failure, orvelFallback, "agents: orvel"));
    co_await refresh();
}

Task<void> LocalAgents::setPrivateNotes(AgentGrant grant, PrivateNotes include) {
    auto model = this->model();
    if (!model) co_return;
    std::exception_ptr failure;
    try {
        co_await model->connectCore();
        co_await model->core->agentsPrivate(grant.id, include);
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        Platform::logFailure("agents: private notes not changed", failure);
        problem.set(grant.name + " was not changed. try again.");
    } else {
        problem.set(std::nullopt);
    }
    // Runs after a failure too, so `granted` takes its value from the core and not from what was
    // asked for.
    co_await refresh();
}

// The core comes first, and the item is left as it is until the core has revoked the grant. The
// other order could take the item from `orvel` while its grant still stands.
Task<void> LocalAgents::revoke(AgentGrant grant) {
    auto model = this->model();
    if (!model) co_return;
    std::exception_ptr failure;
    try {
        co_await model->connectCore();
        co_await model->core->agentsRevoke(grant.id);
    } catch (const Platform::Cancelled&) {
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure) {
        Platform::logFailure("agents: not revoked", failure);
        problem.set(grant.name + " was not revoked. try again.");
    } else {
        // A throw in here concerns only the item, so the line tells the person that the grant
        // itself is already revoked.
        try {
            ZorurAza::OrvelGrant::revoked(grant.id, *orvelItem_);
            problem.set(std::nullopt);
        } catch (const std::exception&) {
            logFailure("agents: keychain item kept", std::current_exception());
            problem.set(grant.name + " was revoked, but its keyring item was not removed. it opens nothing now.");
        }
    }
    co_await refresh();
}

}  // namespace tavo_helper
