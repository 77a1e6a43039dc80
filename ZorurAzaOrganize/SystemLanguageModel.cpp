/*
 * Supplies the provider for a system without a language model: it reports unsupported, and a
 * caller that asks for a session anyway gets a GenerationError instead of a null pointer.
 */
#include "ZorurAzaOrganize/LanguageModelProvider.h"

namespace ZorurAzaOrganize {

namespace {
class NoLanguageModel final : public LanguageModelProvider {
public:
    OnDeviceAvailability availability() const override { return OnDeviceAvailability::unsupported; }
    std::unique_ptr<LanguageModelSession> makeSession(const std::string&) override {
        throw GenerationError(GenerationError::Kind::other, "this system has no on-device language model");
    }
};
}  // namespace

std::shared_ptr<LanguageModelProvider> systemLanguageModel() { return std::make_shared<NoLanguageModel>(); }

}  // namespace ZorurAzaOrganize
