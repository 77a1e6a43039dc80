/*
 * Puts a single prompt to the on-device language model and gives back its answer as contract JSON
 * or free text. Both public calls go through the same two steps: session checks availability and
 * opens a conversation, then the request runs inside mapped, which turns a GenerationError into an
 * OnDeviceModelError. Exceptions of other types pass through mapped untouched.
 */
#include "ZorurAzaOrganize/OnDeviceModel.h"

#include <nlohmann/json.hpp>

namespace ZorurAzaOrganize {

namespace {
template <class F>
auto mapped(F run) -> decltype(run()) {
    try {
        return run();
    } catch (const GenerationError& error) {
        switch (error.kind()) {
            case GenerationError::Kind::exceededContextWindowSize:
                throw OnDeviceModelError::context();
            case GenerationError::Kind::guardrailViolation:
            case GenerationError::Kind::unsupportedLanguageOrLocale:
                throw OnDeviceModelError::refused();
            case GenerationError::Kind::other:
                throw OnDeviceModelError::unavailable(error.what());
        }
        // Reached only by a kind value outside the enumerators; the GenerationError then goes on
        // as it was.
        throw;
    }
}
}  // namespace

std::unique_ptr<LanguageModelSession> OnDeviceModel::session(const std::string& instructions) const {
    // Checked before a session is made, so that the error carries the availability's raw text,
    // such as "modelNotReady".
    const auto availability = provider_->availability();
    if (availability != OnDeviceAvailability::available)
        throw OnDeviceModelError::unavailable(std::string(rawText(availability)));
    return mapped([&] { return provider_->makeSession(instructions); });
}

std::string OnDeviceModel::respond(const std::string& instructions, const std::string& prompt) const {
    auto conversation = session(instructions);
    return mapped([&] {
        auto content = conversation->respondGuided(prompt, OrganizeAnswer::schema());
        OrganizeAnswer answer;
        try {
            answer = OrganizeAnswer::fromGenerated(content);
        } catch (const std::invalid_argument& error) {
            // Recast as a generation failure so that the enclosing mapped reports it as
            // unavailable, with a reason such as "the generated answer lacks labels".
            throw GenerationError(GenerationError::Kind::other, error.what());
        }
        return contractJSON(answer.kind, answer.labels, answer.commitments);
    });
}

std::string OnDeviceModel::respondText(const std::string& instructions, const std::string& prompt) const {
    auto conversation = session(instructions);
    return mapped([&] { return conversation->respondText(prompt); });
}

}  // namespace ZorurAzaOrganize
