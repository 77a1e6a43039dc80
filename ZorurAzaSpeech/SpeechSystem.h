#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Speech/LanguageRecognizer.h"
#include "Platform/Speech/SpeechEngine.h"

namespace ZorurAzaSpeech {

// What the speech leg takes from the system: the speech engine, fresh
// language recognisers and the region of the person's locale.
struct SpeechSystem {
    std::shared_ptr<Platform::SpeechEngine> engine;
    std::function<std::unique_ptr<Platform::LanguageRecognizer>()> makeRecognizer;
    std::function<std::optional<std::string>()> currentRegion;

    // pocketsphinx with the process's one engine, CLD2, and the region of
    // the process's locale.
    static SpeechSystem onDevice();
};

}  // namespace ZorurAzaSpeech
