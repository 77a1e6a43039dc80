#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Speech/SpeechEngine.h"

namespace Platform {

// A speech engine for tests: locales, asset states and formats as set, and
// analysers that answer scripted results while recording what they were
// given.
class ScriptedSpeechEngine : public SpeechEngine {
public:
    // The script of one analyser; analysers take them in the order they are
    // made (an analyser without a script reports nothing).
    struct Analysis {
        std::vector<TranscriptionResult> results;
        std::optional<std::string> prepareError;
        std::optional<std::string> finalizeError;
        // The results end with this error instead of ending normally.
        std::optional<std::string> resultsError;
        // Runs when finalising begins, on the caller's thread.
        std::function<void()> onFinalize;
    };

    // What one analyser saw.
    struct Record {
        TranscriberModule::Kind kind = TranscriberModule::Kind::speech;
        Locale locale;
        std::optional<PcmFormat> preparedFormat;
        std::vector<PcmBuffer> input;
        bool finalized = false;
        bool cancelled = false;
    };

    // The set-up; change it before the engine is used.
    bool speechAvailable = true;
    // Requested identifier -> supported identifier.
    std::map<std::string, std::string> speechLocales;
    std::map<std::string, std::string> dictationLocales;
    // Keyed by statusKey(); installed when missing.
    std::map<std::string, AssetStatus> assetStatuses;
    // assetInstallationRequest throws this when set; otherwise it answers a
    // request when `offersInstallation`, whose download fails with
    // `downloadError` when set.
    std::optional<std::string> installationRequestError;
    bool offersInstallation = false;
    std::optional<std::string> downloadError;
    std::optional<PcmFormat> bestFormat = PcmFormat{16000, 1, SampleType::int16};

    static std::string statusKey(TranscriberModule::Kind kind, const std::string& locale) {
        return (kind == TranscriberModule::Kind::speech ? "speech:" : "dictation:") + locale;
    }

    void script(Analysis analysis);
    std::vector<Record> records() const;
    int installations() const;

    bool speechTranscriberAvailable() const override { return speechAvailable; }
    std::optional<Locale> speechSupportedLocale(const Locale& locale) const override;
    std::optional<Locale> dictationSupportedLocale(const Locale& locale) const override;
    AssetStatus assetStatus(const TranscriberModules& modules) const override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const TranscriberModules& modules) override;
    std::optional<PcmFormat> bestAvailableAudioFormat(const TranscriberModules& modules,
                                                      const std::optional<PcmFormat>& considering) const override;
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const TranscriberModules& modules) override;

private:
    friend class ScriptedAnalyzer;
    friend class ScriptedInstallation;

    mutable std::mutex mutex_;
    std::deque<Analysis> scripts_;
    std::vector<Record> records_;
    int installations_ = 0;
};

}  // namespace Platform
