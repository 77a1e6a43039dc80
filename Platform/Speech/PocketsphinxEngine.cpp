/*
 * Finds pocketsphinx models by folder name, loads each one on demand and lends its decoder to one
 * analyser at a time. An analyser is prepared, which takes the model's lock, then started, which
 * opens an utterance and launches the worker, then finalized or cancelled, which joins the worker
 * before touching the decoder again. Audio passes from the input stream through the worker into
 * the decoder, and the words of each utterance go to the modules' results. The worker leaves a
 * failure in a field that the finalizing thread reads only after the join.
 */
#include "Platform/Speech/PocketsphinxEngine.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Speech/SpeechEngineError.h"

namespace Platform {

struct PocketsphinxEngine::LoadedModel {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;
    // Held by the analyser that uses the decoder.
    std::mutex inUse;
    // The cepstral mean as loaded. The decoder adapts it to what it hears;
    // every analysis starts from it again, so that no transcription depends
    // on the ones before it.
    std::vector<mfcc_t> initialMean;

    void rememberInitialState() {
        auto* cmn = ps_get_feat(decoder)->cmn_struct;
        // Without this structure initialMean stays empty, and startFresh then skips restoring it.
        if (cmn == nullptr) return;
        initialMean.assign(static_cast<std::size_t>(cmn->veclen), 0);
        cmn_live_get(cmn, initialMean.data());
    }

    bool startFresh() {
        auto* cmn = ps_get_feat(decoder)->cmn_struct;
        if (cmn != nullptr && !initialMean.empty()) cmn_live_set(cmn, initialMean.data());
        // Starting a new stream also resets the noise estimates, which pocketsphinx otherwise
        // carries from one utterance to the next.
        return ps_start_stream(decoder) >= 0;
    }

    LoadedModel() = default;
    LoadedModel(const LoadedModel&) = delete;
    LoadedModel& operator=(const LoadedModel&) = delete;
    // Either pointer can still be null when loading fails halfway and the exception destroys the
    // model.
    ~LoadedModel() {
        if (decoder != nullptr) ps_free(decoder);
        if (config != nullptr) cmd_ln_free_r(config);
    }
};

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

struct ModelFiles {
    std::filesystem::path acoustic, languageModel, dictionary;
};

// For "en-us" this gives en-us/en-us, en-us/en-us.lm.bin and en-us/cmudict-en-us.dict under the
// root.
ModelFiles filesOf(const std::filesystem::path& root, const std::string& folder) {
    auto dir = root / folder;
    return {dir / folder, dir / (folder + ".lm.bin"), dir / ("cmudict-" + folder + ".dict")};
}

bool complete(const ModelFiles& files) {
    std::error_code error;
    for (const char* name : {"mdef", "means", "variances", "transition_matrices", "feat.params"}) {
        // The error_code overload turns an unreadable path into false instead of an exception.
        if (!std::filesystem::is_regular_file(files.acoustic / name, error)) return false;
    }
    return std::filesystem::is_regular_file(files.languageModel, error) &&
           std::filesystem::is_regular_file(files.dictionary, error);
}

// "en-us" -> ("en", "us"); none for other names.
std::optional<std::pair<std::string, std::string>> splitFolder(const std::string& name) {
    auto dash = name.find('-');
    // A name without a dash fails here too, as npos is neither 2 nor 3.
    if (dash != 2 && dash != 3) return std::nullopt;
    auto language = name.substr(0, dash), region = name.substr(dash + 1);
    if (region.size() != 2) return std::nullopt;
    auto letters = [](const std::string& part) {
        return std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::islower(c) != 0; });
    };
    if (!letters(language) || !letters(region)) return std::nullopt;
    return std::make_pair(language, region);
}

// The model folder's locale: "en-us" -> en_US.
Locale localeOfFolder(const std::string& name) {
    // Dereferenced unchecked: callers must pass a name that splitFolder has already accepted.
    auto parts = splitFolder(name);
    return Locale(parts->first + "_" + upper(parts->second));
}

class NoInstallation : public AssetInstallationRequest {
public:
    void downloadAndInstall() override {}
};

}  // namespace

// Decodes on a thread of its own, one utterance per stretch of speech the
// decoder's voice detection finds (as the command-line decoder does), and
// reports each utterance's words as one final result.
class PocketsphinxAnalyzer : public SpeechAnalyzer {
public:
    PocketsphinxAnalyzer(std::shared_ptr<PocketsphinxEngine> engine, TranscriberModules modules)
        : engine_(std::move(engine)), modules_(std::move(modules)) {}

    // The worker uses this object's members, so it must be joined before they are destroyed. This
    // also closes the results when nobody finished the analysis.
    ~PocketsphinxAnalyzer() override { cancelAndFinishNow(); }

    void prepareToAnalyze(const std::optional<PcmFormat>& format) override {
        if (modules_.size() != 1 || modules_.front()->kind != TranscriberModule::Kind::speech) {
            throw SpeechEngineError("pocketsphinx analyses with one speech transcriber only");
        }
        if (format && *format != PocketsphinxEngine::nativeFormat()) {
            throw SpeechEngineError("pocketsphinx cannot analyse " + format->description());
        }
        // A repeated call must not reach the lock below: this analyser already holds it and would
        // wait for itself.
        if (model_ != nullptr) return;
        auto& model = engine_->model(modules_.front()->locale);
        // Blocks until the analyser now using this model finishes. The engine's own mutex was
        // released when model() returned, so other models can be loaded during the wait.
        turn_ = std::unique_lock(model.inUse);
        model_ = &model;
    }

    void start(std::shared_ptr<AnalyzerInputStream> input) override {
        if (model_ == nullptr) throw SpeechEngineError("the analyser was not prepared");
        // A finished analyser cannot restart, since it has given the decoder back.
        if (worker_.joinable() || finished_) throw SpeechEngineError("the analyser has already started");
        if (!model_->startFresh() || ps_start_utt(model_->decoder) < 0) {
            throw SpeechEngineError("pocketsphinx could not start an utterance");
        }
        // Set before the worker exists, because the worker changes this flag from then on.
        inUtterance_ = true;
        worker_ = std::jthread([this, input = std::move(input)](std::stop_token stop) { consume(*input, stop); });
    }

    void finalizeAndFinishThroughEndOfInput() override {
        if (finished_) return;
        // No stop is requested, so this waits until the worker has used up the input or failed.
        if (worker_.joinable()) worker_.join();
        if (error_) {
            // Closes the utterance without reporting its words. Finishing before the rethrow hands
            // the error to the results and releases the decoder.
            endUtterance(false);
            finish(error_);
            std::rethrow_exception(error_);
        }
        endUtterance(true);
        finish(nullptr);
    }

    void cancelAndFinishNow() noexcept override {
        if (worker_.joinable()) {
            worker_.request_stop();
            worker_.join();
        }
        if (finished_) return;
        // The words of the utterance in progress are dropped, but those already sent stay with
        // their receivers.
        endUtterance(false);
        finish(nullptr);
    }

private:
    void consume(AnalyzerInputStream& input, std::stop_token stop) {
        try {
            bool heardSpeech = false;
            while (auto buffer = input.receive(stop)) {
                if (buffer->format() != PocketsphinxEngine::nativeFormat()) {
                    throw SpeechEngineError("pocketsphinx cannot analyse " + buffer->format().description());
                }
                // The span covers the whole capacity, so it is cut to the frames that hold audio.
                auto samples = buffer->int16Samples().first(buffer->frameLength());
                if (samples.empty()) continue;
                // The two FALSE flags mean that the search runs as audio arrives and that this
                // block is not the whole utterance.
                if (ps_process_raw(model_->decoder, samples.data(), samples.size(), FALSE, FALSE) < 0) {
                    throw SpeechEngineError("pocketsphinx could not decode the audio");
                }
                bool inSpeech = ps_get_in_speech(model_->decoder) != 0;
                if (inSpeech) heardSpeech = true;
                // Only silence after speech ends an utterance. With buffers that are silent,
                // speech, speech, silent, the first changes nothing and the fourth closes the
                // utterance and opens the next.
                if (!inSpeech && heardSpeech) {
                    endUtterance(true);
                    if (ps_start_utt(model_->decoder) < 0) {
                        throw SpeechEngineError("pocketsphinx could not start an utterance");
                    }
                    // Set only once the start has succeeded, so a failed start leaves no utterance
                    // for endUtterance to close.
                    inUtterance_ = true;
                    heardSpeech = false;
                }
            }
        } catch (const std::exception&) {
            // Carried to the caller, which rethrows it when it finishes.
            error_ = std::current_exception();
        }
        // Nothing more is taken: a producer waiting for room goes on.
        input.finish();
    }

    // Closes the open utterance, if there is one, and sends its words when asked to. Even unwanted
    // utterances have to be closed, because the next analyser shares this decoder and pocketsphinx
    // refuses to start an utterance while one is open.
    void endUtterance(bool report) {
        if (!inUtterance_) return;
        inUtterance_ = false;
        if (ps_end_utt(model_->decoder) < 0 || !report) return;
        const char* words = ps_get_hyp(model_->decoder, nullptr);
        // An utterance without words sends nothing and leaves reported_ alone, so the first real
        // text still gets no blank. "hello" and then "world" go out as "hello" and " world".
        if (words == nullptr || *words == '\0') return;
        // Results are joined as they come, so every utterance after the
        // first brings the blank that separates it from the one before.
        std::string text = reported_ ? std::string(" ") + words : std::string(words);
        reported_ = true;
        for (auto& module : modules_)
            module->results->send({true, text});
    }

    void finish(std::exception_ptr error) {
        finished_ = true;
        for (auto& module : modules_)
            module->results->finish(error);
        // Releasing the lock lets the next analyser in, so the decoder must not be used after
        // this. The check matters for an analyser that was not prepared: unlocking without
        // ownership throws, which would end the process inside the noexcept cancel.
        if (turn_.owns_lock()) turn_.unlock();
    }

    // Keeps the engine alive, and with it the model that model_ points to.
    std::shared_ptr<PocketsphinxEngine> engine_;
    TranscriberModules modules_;
    PocketsphinxEngine::LoadedModel* model_ = nullptr;
    std::unique_lock<std::mutex> turn_;
    std::jthread worker_;
    std::exception_ptr error_;
    bool inUtterance_ = false;
    bool reported_ = false;
    bool finished_ = false;
};

PocketsphinxEngine::PocketsphinxEngine(std::filesystem::path modelRoot) : modelRoot_(std::move(modelRoot)) {}

PocketsphinxEngine::~PocketsphinxEngine() = default;

std::shared_ptr<PocketsphinxEngine> PocketsphinxEngine::shared() {
    static const std::shared_ptr<PocketsphinxEngine> engine = std::make_shared<PocketsphinxEngine>();
    return engine;
}

std::optional<Locale> PocketsphinxEngine::speechSupportedLocale(const Locale& locale) const {
    auto language = locale.languageCode();
    if (!language) return std::nullopt;
    auto region = locale.regionCode();
    std::vector<std::string> sameLanguage;
    std::error_code error;
    // The error_code forms make a missing model root end the loop at once, which leaves no
    // supported locale.
    for (std::filesystem::directory_iterator it(modelRoot_, error), end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().string();
        auto parts = splitFolder(name);
        if (!parts || parts->first != *language || !it->is_directory(error)) continue;
        // An exact region wins immediately; other folders of the language are only collected as
        // fallbacks.
        if (region && parts->second == lower(*region)) return localeOfFolder(name);
        sameLanguage.push_back(name);
    }
    if (sameLanguage.empty()) return std::nullopt;
    // Directory order is unspecified, so sorting keeps the fallback stable: with en-gb and en-us
    // installed, "en-AU" gets en_GB.
    std::sort(sameLanguage.begin(), sameLanguage.end());
    return localeOfFolder(sameLanguage.front());
}

// Matches exactly, without the fallback of speechSupportedLocale, so callers should pass a locale
// from there: "en_AU" finds nothing when only en-us is installed.
std::optional<std::string> PocketsphinxEngine::folderFor(const Locale& supported) const {
    auto language = supported.languageCode();
    auto region = supported.regionCode();
    if (!language || !region) return std::nullopt;
    auto name = *language + "-" + lower(*region);
    std::error_code error;
    // splitFolder turns down numeric regions, such as the one in "es-419".
    if (!splitFolder(name) || !std::filesystem::is_directory(modelRoot_ / name, error)) return std::nullopt;
    return name;
}

AssetStatus PocketsphinxEngine::statusOf(const TranscriberModule& module) const {
    if (module.kind != TranscriberModule::Kind::speech) return AssetStatus::unsupported;
    auto folder = folderFor(module.locale);
    if (!folder) return AssetStatus::unsupported;
    // A folder with files missing counts as supported but not installed.
    return complete(filesOf(modelRoot_, *folder)) ? AssetStatus::installed : AssetStatus::supported;
}

AssetStatus PocketsphinxEngine::assetStatus(const TranscriberModules& modules) const {
    auto status = AssetStatus::installed;
    for (const auto& module : modules) {
        auto one = statusOf(*module);
        if (one == AssetStatus::unsupported) return one;
        // The weakest status wins: one incomplete model lowers the whole list, an unsupported
        // module ends the check, and an empty list counts as installed.
        if (one == AssetStatus::supported) status = one;
    }
    return status;
}

std::unique_ptr<AssetInstallationRequest> PocketsphinxEngine::assetInstallationRequest(
    const TranscriberModules& modules) {
    if (assetStatus(modules) == AssetStatus::supported) {
        throw SpeechEngineError("speech models are not downloaded on this system: reinstall the model's package");
    }
    // Null covers both installed and unsupported modules, so callers need assetStatus to tell them
    // apart.
    return nullptr;
}

std::optional<PcmFormat> PocketsphinxEngine::bestAvailableAudioFormat(const TranscriberModules& modules,
                                                                      const std::optional<PcmFormat>&) const {
    if (modules.empty()) return std::nullopt;
    for (const auto& module : modules) {
        if (statusOf(*module) == AssetStatus::unsupported) return std::nullopt;
    }
    return nativeFormat();
}

std::unique_ptr<SpeechAnalyzer> PocketsphinxEngine::makeAnalyzer(const TranscriberModules& modules) {
    // shared_from_this requires the engine to be owned by a shared_ptr and throws otherwise.
    return std::make_unique<PocketsphinxAnalyzer>(shared_from_this(), modules);
}

PocketsphinxEngine::LoadedModel& PocketsphinxEngine::model(const Locale& supported) {
    auto folder = folderFor(supported);
    if (!folder) throw SpeechEngineError("no speech model for " + supported.identifier());
    // Held during the whole load, so two analysers asking for the same model at once load it only
    // once.
    std::lock_guard lock(mutex_);
    // A failed load leaves this slot null, and the next call tries again.
    auto& slot = models_[*folder];
    if (slot) return *slot;

    auto files = filesOf(modelRoot_, *folder);
    if (!complete(files)) throw SpeechEngineError("the speech model for " + supported.identifier() + " is incomplete");
    auto model = std::make_unique<LoadedModel>();
    model->config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acoustic.c_str(), "-lm", files.languageModel.c_str(),
                    "-dict", files.dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    if (model->config == nullptr) throw SpeechEngineError("pocketsphinx refused its configuration");
    model->decoder = ps_init(model->config);
    if (model->decoder == nullptr) {
        throw SpeechEngineError("the speech model for " + supported.identifier() + " does not load");
    }
    // Has to run before any audio is decoded, while the mean is still the one loaded from the
    // model.
    model->rememberInitialState();
    ++modelLoads_;
    slot = std::move(model);
    // The reference stays valid for the engine's life, as filled slots are neither replaced nor
    // erased.
    return *slot;
}

}  // namespace Platform
