#pragma once

// The stand-in notes server with one signed-in person, for the person-keys
// tests: the calls a PersonKeys makes through `rpc` are logged, may be
// preceded by a hook, and the server can be told to refuse a procedure or
// answer it with a given body.

#include "ZorurAza/Keys/PersonKeys.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/Session.h"
#include "standins/server/ServerProcess.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

class PersonKeysServer {
public:
    explicit PersonKeysServer(const std::string& email = "keys@example.com") {
        http_ = std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{process_.baseURL(), process_.anonKey()},
                                                         nullptr, std::vector<double>{});
        session_ = std::make_shared<ZorurAza::Session>(http_, std::make_shared<ZorurAza::MemoryVault>());
        session_->requestCode(email);
        session_->verify(email, process_.emailedCode(email).value());
        account_ = session_->tokens()->userID;
        org_ = session_->personalOrg();
        direct_ = ZorurAza::PersonKeys::sessionRPC(session_, http_, account_);
    }

    // Signs the shared session in as another person (as a sign-out and a
    // sign-in in the app would) and gives their account; the calls of `rpc`
    // and of the helpers below stay bound to the first person.
    std::string signInAnother(const std::string& email) {
        session_->signOut();
        session_->requestCode(email);
        session_->verify(email, process_.emailedCode(email).value());
        return session_->tokens()->userID;
    }
    // Everything the server has logged so far.
    std::string log() const { return process_.log(); }

    const std::string& account() const { return account_; }
    const std::string& org() const { return org_; }
    const std::shared_ptr<ZorurAza::Session>& session() const { return session_; }
    const std::shared_ptr<ZorurAza::SupabaseHTTP>& http() const { return http_; }

    // The session's caller, with every call logged in `calls`.
    ZorurAza::PersonKeys::RPC rpc() {
        return [this](const std::string& name, const nlohmann::json& parameters, std::stop_token stop) {
            std::function<void()> hook;
            {
                std::lock_guard guard(lock_);
                calls.push_back(name);
                parameters_[name] = parameters;
                if (auto found = hooks_.find(name); found != hooks_.end()) {
                    hook = std::move(found->second);
                    hooks_.erase(found);
                }
            }
            if (hook) hook();
            return direct_(name, parameters, stop);
        };
    }

    // The parameters of the last logged call of `name`.
    nlohmann::json lastParameters(const std::string& name) {
        std::lock_guard guard(lock_);
        return parameters_.at(name);
    }
    // Runs `hook` just before the next logged call of `name` is sent.
    void beforeCall(const std::string& name, std::function<void()> hook) {
        std::lock_guard guard(lock_);
        hooks_[name] = std::move(hook);
    }

    // What the person's other device would do, unlogged.
    void registerKey(const std::string& keyID) {
        direct_("register_person_key", {{"p_org", org_}, {"p_key_id", keyID}}, {});
    }
    void storeRecord(const ZorurAza::PersonKey::Wrapped& record) {
        direct_("set_person_key",
                {{"p_org", org_},
                 {"p_key_id", record.keyID},
                 {"p_kdf", record.kdf},
                 {"p_iterations", record.iterations},
                 {"p_salt", record.salt},
                 {"p_wrapped", record.wrapped}},
                {});
    }
    std::optional<std::string> registeredKeyID() {
        const auto rows = direct_("get_person_key_state", nlohmann::json::object(), {});
        if (rows.empty()) return std::nullopt;
        return rows.at(0).at("key_id").get<std::string>();
    }

    // Every later call of the procedure is refused with `status` and `body`.
    void refuse(const std::string& name, int status, const std::string& body) {
        process_.control("rules", {{"path", "rest/v1/rpc/" + name},
                                   {"method", "POST"},
                                   {"action", "refuse"},
                                   {"status", status},
                                   {"body", body}});
    }
    // Every later call of the procedure answers 200 with `body`.
    void answer(const std::string& name, const nlohmann::json& body) { refuse(name, 200, body.dump()); }
    void clearRefusals() { process_.clearRules(); }

    std::vector<std::string> calls;

private:
    standins::ServerProcess process_;
    std::shared_ptr<ZorurAza::SupabaseHTTP> http_;
    std::shared_ptr<ZorurAza::Session> session_;
    std::string account_;
    std::string org_;
    ZorurAza::PersonKeys::RPC direct_;
    std::mutex lock_;
    std::map<std::string, nlohmann::json> parameters_;
    std::map<std::string, std::function<void()>> hooks_;
};

}  // namespace TestSupport
