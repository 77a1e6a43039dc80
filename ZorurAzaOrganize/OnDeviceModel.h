#pragma once

#include "ZorurAzaOrganize/LanguageModelProvider.h"
#include "ZorurAzaOrganize/OnDeviceModelError.h"

namespace ZorurAzaOrganize {

// The core's road to the on-device language model. Keeps no state between
// calls: each respond makes its own session. Blocking; safe from any thread.
class OnDeviceModel {
public:
    explicit OnDeviceModel(std::shared_ptr<LanguageModelProvider> provider = systemLanguageModel())
        : provider_(std::move(provider)) {}

    OnDeviceAvailability availability() const { return provider_->availability(); }
    // The guided organising answer as contractJSON text. Throws
    // OnDeviceModelError (unavailable with the availability's raw text,
    // context, refused, or unavailable with another generation failure's
    // text); other failures pass unchanged.
    std::string respond(const std::string& instructions, const std::string& prompt) const;
    // The model's free answer; failures as for respond.
    std::string respondText(const std::string& instructions, const std::string& prompt) const;

private:
    std::unique_ptr<LanguageModelSession> session(const std::string& instructions) const;
    std::shared_ptr<LanguageModelProvider> provider_;
};

}  // namespace ZorurAzaOrganize
