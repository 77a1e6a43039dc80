#pragma once

#include "ZorurAza/AgentGrant/AgentSecretStoreError.h"
#include "ZorurAza/AgentGrant/MemoryAgentSecretStore.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tests/Support/Model/HelperModelFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace TestSupport {

using Json = nlohmann::json;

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
class AgentsFixture : public HelperModelFixture {
protected:
    void TearDown() override {
        // The service's tasks end before the model they use.
        if (model) model->agents.reset();
        service.reset();
        HelperModelFixture::TearDown();
    }

    // The model and its assistant service; `coreEnv` scripts the stand-in core.
    void makeService(CoreEnvironment coreEnv = {}) {
        makeModel(serverInfo(), std::move(coreEnv));
        auto owned = std::make_unique<ScriptedSecretStore>();
        item = owned.get();
        service = std::make_shared<tavo_helper::LocalAgents>(executor, model, std::move(owned));
        model->agents = service;
    }
    // Signs in by e-mailed code, which starts the service.
    void signIn() { signInByCode("ana@example.com"); }

    // The grant named `name` as the service lists it.
    std::optional<tavo_helper::AgentGrant> listed(const std::string& name) const {
        for (const auto& grant : service->granted.get())
            if (grant.name == name) return grant;
        return std::nullopt;
    }

    std::shared_ptr<tavo_helper::LocalAgents> service;
    ScriptedSecretStore* item = nullptr;
};

}  // namespace TestSupport
