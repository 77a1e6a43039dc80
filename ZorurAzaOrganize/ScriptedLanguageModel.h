#pragma once

#include "ZorurAzaOrganize/LanguageModelProvider.h"

#include <functional>
#include <mutex>

namespace ZorurAzaOrganize {

// The twin of the system model for tests: a set availability and scripted
// answers (or failures), recording what it was asked.
class ScriptedLanguageModel final : public LanguageModelProvider {
public:
    struct Asked {
        std::string instructions, prompt;
        bool guided;
    };
    OnDeviceAvailability availableAs = OnDeviceAvailability::available;
    // Each gets the instructions and the prompt; they may throw.
    std::function<nlohmann::json(const std::string&, const std::string&)> guided;
    std::function<std::string(const std::string&, const std::string&)> text;

    OnDeviceAvailability availability() const override { return availableAs; }
    std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) override;
    std::vector<Asked> asked() const;

private:
    friend class ScriptedSession;
    mutable std::mutex mutex_;
    std::vector<Asked> asked_;
};

}  // namespace ZorurAzaOrganize
