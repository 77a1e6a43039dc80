#pragma once

#include "ZorurAzaOrganize/OnDeviceAvailability.h"
#include "ZorurAzaOrganize/OrganizeAnswer.h"

#include <exception>
#include <memory>
#include <string>

namespace ZorurAzaOrganize {

// A failure of the model's generation (not a cancellation or other error).
class GenerationError : public std::exception {
public:
    enum class Kind { exceededContextWindowSize, guardrailViolation, unsupportedLanguageOrLocale, other };
    GenerationError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    std::string description_;
};

// One conversation with the model, given its instructions when made.
class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;
    // Guided generation: the answer as generated content for `schema`.
    virtual nlohmann::json respondGuided(const std::string& prompt, const std::vector<SchemaProperty>& schema) = 0;
    virtual std::string respondText(const std::string& prompt) = 0;
};

// The system's language model. Blocking and thread-safe: callers run it off
// the main thread.
class LanguageModelProvider {
public:
    virtual ~LanguageModelProvider() = default;
    virtual OnDeviceAvailability availability() const = 0;
    // A session with no tools, the given instructions and default options.
    virtual std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) = 0;
};

// This system's provider. Linux has no on-device language model: it reports
// `unsupported`.
std::shared_ptr<LanguageModelProvider> systemLanguageModel();

}  // namespace ZorurAzaOrganize
