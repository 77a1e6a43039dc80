/*
 * Plays back scripted answers through the ordinary session interface and keeps a log of the
 * requests. Each session carries its own instructions and refers back to the model that made it,
 * so the model must outlive its sessions. The log is shared by all sessions and guarded by the
 * model's mutex.
 */
#include "ZorurAzaOrganize/ScriptedLanguageModel.h"

#include <nlohmann/json.hpp>

namespace ZorurAzaOrganize {

class ScriptedSession final : public LanguageModelSession {
public:
    ScriptedSession(ScriptedLanguageModel& model, std::string instructions)
        : model_(model), instructions_(std::move(instructions)) {}
    nlohmann::json respondGuided(const std::string& prompt, const std::vector<SchemaProperty>&) override {
        // Recorded before the script runs, so a request whose script throws is still in the log.
        record(prompt, true);
        return model_.guided(instructions_, prompt);
    }
    std::string respondText(const std::string& prompt) override {
        record(prompt, false);
        return model_.text(instructions_, prompt);
    }

private:
    void record(const std::string& prompt, bool guided) {
        // Held for the append only; the scripts run without the lock and may call asked()
        // themselves.
        std::lock_guard lock(model_.mutex_);
        model_.asked_.push_back({instructions_, prompt, guided});
    }
    ScriptedLanguageModel& model_;
    std::string instructions_;
};

std::unique_ptr<LanguageModelSession> ScriptedLanguageModel::makeSession(const std::string& instructions) {
    return std::make_unique<ScriptedSession>(*this, instructions);
}

std::vector<ScriptedLanguageModel::Asked> ScriptedLanguageModel::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

}  // namespace ZorurAzaOrganize
