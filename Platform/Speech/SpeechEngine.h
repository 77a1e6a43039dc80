#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Speech/Channel.h"
#include "Platform/Speech/Locale.h"
#include "Platform/Speech/PcmBuffer.h"
#include "Platform/Speech/TranscriberModule.h"

namespace Platform {

using AnalyzerInputStream = Channel<PcmBuffer>;
using TranscriberModules = std::vector<std::shared_ptr<TranscriberModule>>;

// Where the on-device assets (models) of some modules stand.
enum class AssetStatus { unsupported, supported, downloading, installed };

// A pending installation of missing assets.
class AssetInstallationRequest {
public:
    virtual ~AssetInstallationRequest() = default;
    // Returns when the assets are installed; throws when they cannot be.
    virtual void downloadAndInstall() = 0;
};

// One analysis of one input stream with a fixed set of modules. It works on
// threads of its own: input added to the stream after `start` is consumed
// as it comes, and results reach the modules' result channels.
class SpeechAnalyzer {
public:
    virtual ~SpeechAnalyzer() = default;
    // Loads what the modules need for audio of this format (none: the
    // modules' own best format). Throws when it cannot.
    virtual void prepareToAnalyze(const std::optional<PcmFormat>& format) = 0;
    virtual void start(std::shared_ptr<AnalyzerInputStream> input) = 0;
    // Waits until every input up to the stream's end has been analysed, lets
    // the modules report their last results and ends their result channels.
    virtual void finalizeAndFinishThroughEndOfInput() = 0;
    // Stops at once; the modules' result channels end.
    virtual void cancelAndFinishNow() noexcept = 0;
};

// The speech recognition service of this system: which transcriber serves
// which locale, the asset inventory and the analysers.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    virtual bool speechTranscriberAvailable() const = 0;
    // The supported locale that serves the given one, or none.
    virtual std::optional<Locale> speechSupportedLocale(const Locale& locale) const = 0;
    virtual std::optional<Locale> dictationSupportedLocale(const Locale& locale) const = 0;

    virtual AssetStatus assetStatus(const TranscriberModules& modules) const = 0;
    // A request that installs what is missing, or none when nothing can or
    // need be installed. Throws when the system refuses.
    virtual std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(const TranscriberModules& modules) = 0;

    // The format the modules analyse best, considering the source's format
    // when given; none when the modules name none.
    virtual std::optional<PcmFormat> bestAvailableAudioFormat(const TranscriberModules& modules,
                                                              const std::optional<PcmFormat>& considering) const = 0;
    virtual std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const TranscriberModules& modules) = 0;
};

}  // namespace Platform
