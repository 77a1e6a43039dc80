#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Speech/SpeechEngine.h"

namespace Platform {

// The speech engine over pocketsphinx. A locale is supported where a model
// folder is installed under the model root ("en-us" serves en_US, and any
// other English locale when no closer model exists); its assets count as
// installed when the model's files are all there. Nothing is downloaded on
// this system, and there is no dictation transcriber: it supports no locale.
//
// A model is loaded the first time an analyser is prepared for it and kept
// for the life of the engine; analysers of one model take turns with it.
// pocketsphinx ends the process on a model whose files are there but
// corrupt, so only the files' presence is checked before loading.
class PocketsphinxEngine : public SpeechEngine, public std::enable_shared_from_this<PocketsphinxEngine> {
public:
    static constexpr const char* defaultModelRoot = "/usr/share/pocketsphinx/model";

    explicit PocketsphinxEngine(std::filesystem::path modelRoot = defaultModelRoot);
    ~PocketsphinxEngine() override;

    // The engine of this process, made on first use and kept for the run, so
    // that every transcription reuses the loaded model.
    static std::shared_ptr<PocketsphinxEngine> shared();

    // The one format pocketsphinx decodes: 16 kHz, one channel, 16-bit.
    static PcmFormat nativeFormat() { return {16000, 1, SampleType::int16}; }

    bool speechTranscriberAvailable() const override { return true; }
    std::optional<Locale> speechSupportedLocale(const Locale& locale) const override;
    std::optional<Locale> dictationSupportedLocale(const Locale&) const override { return std::nullopt; }
    AssetStatus assetStatus(const TranscriberModules& modules) const override;
    std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const TranscriberModules& modules) override;
    std::optional<PcmFormat> bestAvailableAudioFormat(const TranscriberModules& modules,
                                                      const std::optional<PcmFormat>& considering) const override;
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const TranscriberModules& modules) override;

    // How many times a model was loaded by this engine.
    int modelLoads() const { return modelLoads_.load(); }

    struct LoadedModel;

private:
    friend class PocketsphinxAnalyzer;

    std::optional<std::string> folderFor(const Locale& supported) const;
    AssetStatus statusOf(const TranscriberModule& module) const;
    // The loaded model for a supported locale, loading it the first time.
    LoadedModel& model(const Locale& supported);

    std::filesystem::path modelRoot_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<LoadedModel>> models_;
    std::atomic<int> modelLoads_{0};
};

}  // namespace Platform
