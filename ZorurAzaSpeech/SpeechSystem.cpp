/*
 * Fills SpeechSystem by field order: the engine is fetched at once, the recogniser and region at
 * each call.
 */
#include "ZorurAzaSpeech/SpeechSystem.h"

#include "Platform/Speech/Locale.h"
#include "Platform/Speech/PocketsphinxEngine.h"

namespace ZorurAzaSpeech {

SpeechSystem SpeechSystem::onDevice() {
    return {Platform::PocketsphinxEngine::shared(), [] { return Platform::makeCld2LanguageRecognizer(); },
            [] { return Platform::Locale::currentRegion(); }};
}

}  // namespace ZorurAzaSpeech
