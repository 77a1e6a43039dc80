/*
 * Reports for each wanted language whether on-device speech recognition can start, and holds the
 * steps that make it ready. For each code, prepare resolves a locale, picks a module and runs the
 * readiness check, all inside one run of the shared sessions. The default check installs assets
 * before it warms up an analyser, since the warm-up relies on them.
 */
#include <exception>

#include "ZorurAzaSpeech/SpeechLeg.h"
#include "ZorurAzaSpeech/SpeechSessions.h"

namespace ZorurAzaSpeech {

using Platform::TranscriberModule;

std::string SpeechLeg::prepare(const ZorurAza::CaptureLanguage& language) const {
    return SpeechSessions::shared().run([&] {
        auto codes = language.isAutomatic() ? candidateCodes(preferred) : std::vector<std::string>{language.code()};
        std::string report;
        for (const auto& code : codes) {
            auto where = locale(code);
            std::string line = where.identifier();
            // Caught per language, so one that fails becomes a line in the report and the rest are
            // still checked.
            try {
                auto found = module(where, forceDictation);
                if (!found) {
                    line += ": no on-device model";
                } else {
                    checkReady(found);
                    line += ": ready";
                }
            } catch (const std::exception& error) {
                line += std::string(": ") + error.what();
            }
            // Entries are joined by "; ", with no separator before the first.
            report += (report.empty() ? "" : "; ") + line;
        }
        return report;
    });
}

// The speech transcriber is preferred; dictation is used when it is forced, or when the
// transcriber is unavailable or lacks the locale. Null means that neither supports it.
Module SpeechLeg::module(const Platform::Locale& locale, bool forceDictation) const {
    auto& engine = *system_.engine;
    if (engine.speechTranscriberAvailable() && !forceDictation) {
        if (auto supported = engine.speechSupportedLocale(locale)) return TranscriberModule::speech(*supported);
    }
    if (auto supported = engine.dictationSupportedLocale(locale)) return TranscriberModule::dictation(*supported);
    return nullptr;
}

void SpeechLeg::defaultCheckReady(Platform::SpeechEngine& engine, const Module& module) {
    ensureSpeechAssets(engine, {module});
    warmUpAnalyzer(engine, module);
}

void SpeechLeg::warmUpAnalyzer(Platform::SpeechEngine& engine, const Module& module) {
    auto format = engine.bestAvailableAudioFormat({module}, std::nullopt);
    auto analyzer = engine.makeAnalyzer({module});
    try {
        analyzer->prepareToAnalyze(format);
    } catch (const std::exception&) {
        // The analyser is cancelled on both paths, since it was made only for the warm-up and is
        // never given audio.
        analyzer->cancelAndFinishNow();
        throw;
    }
    analyzer->cancelAndFinishNow();
}

}  // namespace ZorurAzaSpeech
