#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Speech/Locale.h"
#include "Platform/Speech/PcmBuffer.h"
#include "Platform/Speech/PcmFileReader.h"
#include "Platform/Speech/SpeechEngine.h"
#include "ZorurAza/Transcription/TranscriptionLeg.h"
#include "ZorurAzaSpeech/SpeechSystem.h"

namespace ZorurAzaSpeech {

using Module = std::shared_ptr<Platform::TranscriberModule>;

// The transcription leg named "speech": turns a recording into text on this
// machine. Every transcription and readiness report of the process takes its
// turn in the one SpeechSessions object. Nothing leaves the device, so the
// privacy it is given changes nothing.
class SpeechLeg : public ZorurAza::TranscriptionLeg {
public:
    // The level of a stretch of audio over its first channel.
    struct Level {
        float rms = 0;
        float peak = 0;
        bool operator==(const Level&) const = default;
    };

    // `preferred`: the person's language identifiers in order of preference
    // ("en-GB", "de-DE").
    explicit SpeechLeg(std::vector<std::string> preferred, SpeechSystem system = SpeechSystem::onDevice());

    std::string name() const override { return "speech"; }
    ZorurAza::LegOutcome transcribe(const std::filesystem::path& audio, ZorurAza::Privacy privacy,
                                    const ZorurAza::CaptureLanguage& language,
                                    std::stop_token stop = {}) const override;

    // One line per candidate locale, joined with "; ": whether a transcriber
    // module exists for it and passes `checkReady`. Never throws.
    std::string prepare(const ZorurAza::CaptureLanguage& language) const;

    // The locale in which a language code is transcribed.
    Platform::Locale locale(const std::string& code) const;
    // One to three language codes to try for an automatic language.
    static std::vector<std::string> candidateCodes(const std::vector<std::string>& preferred);
    // The best good-enough text of the candidate languages.
    ZorurAza::LegOutcome transcribeAnyLanguage(const std::filesystem::path& audio, std::stop_token stop = {}) const;
    // How likely the text is in the language of the code, 0 to 1.
    double languageScore(const std::string& text, const std::string& code) const;

    // The analysis in one locale: up to three passes.
    ZorurAza::LegOutcome transcribeInLocale(const std::filesystem::path& audio, const Platform::Locale& locale,
                                            bool forceDictation, std::stop_token stop = {}) const;
    // Makes sure the modules' assets are installed; throws when they cannot be.
    static void ensureSpeechAssets(Platform::SpeechEngine& engine, const Platform::TranscriberModules& modules);
    // The final results' texts, joined as they come.
    static std::string collectFinal(Platform::TranscriptionResults& results, std::stop_token stop = {});
    // Runs of blanks and tabs become one blank; white space at the ends goes.
    static std::string tidy(std::string_view text);

    // The module for a locale: the speech transcriber where it serves the
    // locale (unless forced to dictation), else the dictation transcriber,
    // else none.
    Module module(const Platform::Locale& locale, bool forceDictation) const;
    static void defaultCheckReady(Platform::SpeechEngine& engine, const Module& module);
    // Loads an analyser for the module once and lets it go again.
    static void warmUpAnalyzer(Platform::SpeechEngine& engine, const Module& module);

    // Hands the file's audio to `yield` a second at a time, converted to
    // `format`; when gated, quiet stretches are left out. Throws the file's
    // read errors, the converter's errors and SpeechLegError.
    static void feedAnalyzer(Platform::PcmFileReader& file, const Platform::PcmFormat& format, bool gated,
                             const std::function<void(Platform::PcmBuffer)>& yield, float floor);
    static Level bufferLevel(const Platform::PcmBuffer& buffer);
    // The largest one-second RMS of the file; 0 when it cannot be read.
    static float loudestSecond(const std::filesystem::path& audio);

    std::vector<std::string> preferred;
    bool forceDictation = false;
    // Whether a module can be used; only the readiness report asks.
    std::function<void(const Module&)> checkReady;

private:
    SpeechSystem system_;
};

}  // namespace ZorurAzaSpeech
