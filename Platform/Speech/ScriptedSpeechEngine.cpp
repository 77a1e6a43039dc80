/*
 * Plays a speech service from prepared answers and notes what its callers did. Making an analyser
 * takes the next script from the queue and adds a record; the analyser then writes to that record
 * by its index while its own thread drains the input. Scripted results go out only at
 * finalisation, after that thread has ended. Scripts, records and the installation count share the
 * engine's mutex, while the public set-up fields are read without it. Analysers and installation
 * requests refer back to the engine, so it must outlive them.
 */
#include "Platform/Speech/ScriptedSpeechEngine.h"

#include "Platform/Speech/SpeechEngineError.h"

#include <thread>

namespace Platform {

class ScriptedInstallation : public AssetInstallationRequest {
public:
    explicit ScriptedInstallation(ScriptedSpeechEngine& engine) : engine_(engine) {}
    void downloadAndInstall() override {
        // Thrown before the count goes up, so installations() counts only downloads that
        // succeeded.
        if (engine_.downloadError) throw SpeechEngineError(*engine_.downloadError);
        std::lock_guard lock(engine_.mutex_);
        ++engine_.installations_;
    }

private:
    ScriptedSpeechEngine& engine_;
};

class ScriptedAnalyzer : public SpeechAnalyzer {
public:
    ScriptedAnalyzer(ScriptedSpeechEngine& engine, TranscriberModules modules, ScriptedSpeechEngine::Analysis script,
                     std::size_t record)
        : engine_(engine), modules_(std::move(modules)), script_(std::move(script)), record_(record) {}
    // Dropping an analyser that was never finished counts as cancelling it: its record says so and
    // its result channels end.
    ~ScriptedAnalyzer() override { cancelAndFinishNow(); }

    void prepareToAnalyze(const std::optional<PcmFormat>& format) override {
        // Noted before the scripted failure, so the record shows the format even when preparing
        // throws.
        update([&](auto& record) { record.preparedFormat = format; });
        if (script_.prepareError) throw SpeechEngineError(*script_.prepareError);
    }

    // Takes the input as it comes, as a real analyser does, so that a
    // bounded input stream never waits on it.
    void start(std::shared_ptr<AnalyzerInputStream> input) override {
        consumer_ = std::jthread([this, input = std::move(input)](std::stop_token stop) {
            while (auto buffer = input->receive(stop)) {
                // The lock is taken per buffer, not while waiting in receive, so records() can be
                // read between buffers.
                update([&](auto& record) { record.input.push_back(std::move(*buffer)); });
            }
            input->finish();
        });
    }

    void finalizeAndFinishThroughEndOfInput() override {
        // Called before the join and without the engine's lock, so the consumer may still be
        // recording while the hook runs.
        if (script_.onFinalize) script_.onFinalize();
        // Once the consumer has ended no more input can be recorded, so a record marked finalized
        // holds all of it. Without a start there is no thread to wait for.
        if (consumer_.joinable()) consumer_.join();
        update([](auto& record) { record.finalized = true; });
        if (script_.finalizeError) {
            // The channels end with the error before the caller gets it, so readers of the results
            // are released too.
            finish(std::make_exception_ptr(SpeechEngineError(*script_.finalizeError)));
            throw SpeechEngineError(*script_.finalizeError);
        }
        // Each module receives the full list of results, whatever its kind or locale.
        for (auto& module : modules_) {
            for (const auto& result : script_.results)
                module->results->send(result);
        }
        finish(script_.resultsError ? std::make_exception_ptr(SpeechEngineError(*script_.resultsError)) : nullptr);
    }

    void cancelAndFinishNow() noexcept override {
        if (consumer_.joinable()) {
            // The stop request makes the join end even when nobody has finished the input stream.
            consumer_.request_stop();
            consumer_.join();
        }
        // After a finalisation, successful or not, or an earlier cancel, the channels have ended
        // already, and the record must not be marked cancelled by the destructor.
        if (finished_) return;
        update([](auto& record) { record.cancelled = true; });
        finish(nullptr);
    }

private:
    template <class Change>
    void update(Change change) {
        std::lock_guard lock(engine_.mutex_);
        // Looked up afresh under the lock each time: making another analyser may move the vector's
        // elements, so a kept reference would dangle, while the index stays valid.
        change(engine_.records_[record_]);
    }

    void finish(std::exception_ptr error) {
        finished_ = true;
        for (auto& module : modules_)
            module->results->finish(error);
    }

    ScriptedSpeechEngine& engine_;
    TranscriberModules modules_;
    ScriptedSpeechEngine::Analysis script_;
    std::size_t record_;
    bool finished_ = false;
    std::jthread consumer_;  // last: it ends before the rest goes
};

void ScriptedSpeechEngine::script(Analysis analysis) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(analysis));
}

std::vector<ScriptedSpeechEngine::Record> ScriptedSpeechEngine::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

int ScriptedSpeechEngine::installations() const {
    std::lock_guard lock(mutex_);
    return installations_;
}

std::optional<Locale> ScriptedSpeechEngine::speechSupportedLocale(const Locale& locale) const {
    auto found = speechLocales.find(locale.identifier());
    if (found == speechLocales.end()) return std::nullopt;
    return Locale(found->second);
}

std::optional<Locale> ScriptedSpeechEngine::dictationSupportedLocale(const Locale& locale) const {
    auto found = dictationLocales.find(locale.identifier());
    if (found == dictationLocales.end()) return std::nullopt;
    return Locale(found->second);
}

// The first module whose status is set to something other than installed decides. With speech
// installed and dictation downloading the answer is downloading; an empty list counts as
// installed.
AssetStatus ScriptedSpeechEngine::assetStatus(const TranscriberModules& modules) const {
    for (const auto& module : modules) {
        auto found = assetStatuses.find(statusKey(module->kind, module->locale.identifier()));
        if (found != assetStatuses.end() && found->second != AssetStatus::installed) return found->second;
    }
    return AssetStatus::installed;
}

std::unique_ptr<AssetInstallationRequest> ScriptedSpeechEngine::assetInstallationRequest(const TranscriberModules&) {
    if (installationRequestError) throw SpeechEngineError(*installationRequestError);
    if (!offersInstallation) return nullptr;
    return std::make_unique<ScriptedInstallation>(*this);
}

std::optional<PcmFormat> ScriptedSpeechEngine::bestAvailableAudioFormat(const TranscriberModules&,
                                                                        const std::optional<PcmFormat>&) const {
    return bestFormat;
}

std::unique_ptr<SpeechAnalyzer> ScriptedSpeechEngine::makeAnalyzer(const TranscriberModules& modules) {
    // One lock covers both taking the script and adding the record, so the nth analyser made has
    // the nth script and the nth record.
    std::lock_guard lock(mutex_);
    Analysis script;
    if (!scripts_.empty()) {
        script = std::move(scripts_.front());
        scripts_.pop_front();
    }
    Record record;
    if (!modules.empty()) {
        record.kind = modules.front()->kind;
        record.locale = modules.front()->locale;
    }
    records_.push_back(std::move(record));
    // The new record is the last one, so the third analyser gets index 2. The analyser's
    // constructor must not take the mutex, which is still held here.
    return std::make_unique<ScriptedAnalyzer>(*this, modules, std::move(script), records_.size() - 1);
}

}  // namespace Platform
