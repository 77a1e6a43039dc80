/*
 * Transcribes a recording in up to three passes, each with its own module and loudness floor. A
 * pass makes sure of the assets, opens the file, and feeds the analyser on the calling thread
 * while a second thread collects the results. If the first pass gives a poor transcript, the floor
 * is raised in proportion to the recording's loudest second, and after the speech module dictation
 * is tried last. Only the first pass can report a failure; later ones either improve on its text
 * or are ignored.
 */
#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "Platform/Unicode/UnicodeText.h"
#include "ZorurAza/Transcription/TranscriptionChain.h"
#include "ZorurAzaSpeech/SpeechLeg.h"
#include "ZorurAzaSpeech/SpeechLegError.h"

namespace ZorurAzaSpeech {

using Platform::AssetStatus;
using Platform::Locale;
using Platform::TranscriberModule;
using ZorurAza::LegOutcome;

namespace {

// The gate's floor for a first pass, and the least floor for any later one.
constexpr float firstFloor = 0.0005f;
// A recording whose loudest second is below this is taken as too quiet for another pass.
constexpr float loudEnough = 0.002f;
// The share of the loudest second that becomes the raised floor.
constexpr float floorShare = 0.1f;
// Chunks (a second each) the feed may queue ahead of the analyser.
constexpr std::size_t queuedSeconds = 4;

// How one analysis pass ended.
struct Pass {
    // The stage at which the pass ended; all but transcript are failures.
    enum class End { transcript, assets, open, analysis };
    End end;
    std::string text;  // the tidied transcript, or the failure's reason

    // A failed pass is never good enough, so callers can test later passes with this alone.
    bool goodEnough() const { return end == End::transcript && ZorurAza::TranscriptionChain::goodEnough(text); }
};

// Runs one complete pass. Failures caught at each stage come back as a Pass instead of an
// exception, with the error's text as the reason.
Pass analyse(Platform::SpeechEngine& engine, const Module& module, const std::filesystem::path& audio, float floor,
             std::stop_token stop) {
    try {
        SpeechLeg::ensureSpeechAssets(engine, {module});
    } catch (const std::exception& error) {
        return {Pass::End::assets, error.what()};
    }
    std::unique_ptr<Platform::PcmFileReader> file;
    try {
        file = std::make_unique<Platform::PcmFileReader>(audio);
    } catch (const std::exception& error) {
        return {Pass::End::open, error.what()};
    }
    // If the engine names no format, the file's own is used, and feedAnalyzer then passes the
    // chunks on unconverted.
    auto format =
        engine.bestAvailableAudioFormat({module}, file->processingFormat()).value_or(file->processingFormat());

    // The collector reads the module's results while this thread feeds the
    // analyser; it is started first so that no result waits for a reader.
    std::promise<std::string> collected;
    // The promise and its future are declared before the collector, so they are destroyed after
    // it: the jthread's destructor joins first, and the thread never writes to a dead promise.
    auto transcript = collected.get_future();
    std::jthread collector([results = module->results, &collected](std::stop_token collectorStop) {
        try {
            collected.set_value(SpeechLeg::collectFinal(*results, collectorStop));
        } catch (const std::exception&) {
            collected.set_exception(std::current_exception());  // rethrown by the feeding thread's get()
        }
    });
    auto analyzer = engine.makeAnalyzer({module});
    // The file is read far faster than it is analysed: a few seconds queued
    // keep the analyser busy without holding the whole recording.
    auto input = std::make_shared<Platform::AnalyzerInputStream>(queuedSeconds);
    try {
        if (stop.stop_requested()) throw SpeechCancelled();
        analyzer->prepareToAnalyze(format);
        analyzer->start(input);
        SpeechLeg::feedAnalyzer(
            *file, format, true, [&](Platform::PcmBuffer buffer) { input->send(std::move(buffer), stop); }, floor);
        // Closes the stream after the last chunk; finalizing below works through to this end of
        // input.
        input->finish();
        // Checked again because a stop may have come during feeding, and a transcript of partial
        // input must not be returned as a complete one.
        if (stop.stop_requested()) throw SpeechCancelled();
        analyzer->finalizeAndFinishThroughEndOfInput();
        // Waits for the collector to finish, and rethrows its error into the handler below.
        return {Pass::End::transcript, SpeechLeg::tidy(transcript.get())};
    } catch (const std::exception& error) {
        // This may be the second call to finish, when the failure came after feeding. The analyser
        // is cancelled and the collector asked to stop before the join, so that the join is not
        // left waiting for further results.
        input->finish();
        analyzer->cancelAndFinishNow();
        collector.request_stop();
        collector.join();
        return {Pass::End::analysis, error.what()};
    }
}

// The outcome of a first pass that gave no good-enough transcript is
// decided by the caller; its failures are final.
std::optional<LegOutcome> firstPassFailure(const Pass& pass, const Locale& moduleLocale) {
    switch (pass.end) {
        case Pass::End::assets:
            return LegOutcome::unavailable("speech assets for " + moduleLocale.identifier() +
                                           " are not installed: " + pass.text);
        case Pass::End::open:
        case Pass::End::analysis:
            return LegOutcome::failed("SpeechAnalyzer: " + pass.text);
        case Pass::End::transcript:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

LegOutcome SpeechLeg::transcribeInLocale(const std::filesystem::path& audio, const Locale& locale, bool forceDictation,
                                         std::stop_token stop) const {
    auto& engine = *system_.engine;
    std::optional<Locale> speechLocale;
    if (engine.speechTranscriberAvailable() && !forceDictation) speechLocale = engine.speechSupportedLocale(locale);

    if (speechLocale) {
        auto first = analyse(engine, TranscriberModule::speech(*speechLocale), audio, firstFloor, stop);
        // A failure here ends the whole attempt; dictation is tried only after a poor transcript,
        // not after an error.
        if (auto failure = firstPassFailure(first, *speechLocale)) return *failure;
        if (first.goodEnough()) return LegOutcome::text(first.text);
        float loudest = loudestSecond(audio);
        // For a quiet recording the poor, possibly empty text is the answer, and dictation is not
        // tried either.
        if (!(loudest >= loudEnough)) return LegOutcome::text(first.text);
        float raised = loudest * floorShare;
        // A floor no higher than the first would repeat the same pass. A loudest second of 0.02
        // gives 0.002 and a second pass; 0.003 gives 0.0003, so the code goes straight on to
        // dictation.
        if (raised > firstFloor) {
            auto second = analyse(engine, TranscriberModule::speech(*speechLocale), audio, raised, stop);
            if (second.goodEnough()) return LegOutcome::text(second.text);
        }
        // Dictation as the last resort.
        auto dictationLocale = engine.dictationSupportedLocale(locale);
        if (!dictationLocale) return LegOutcome::text(first.text);
        // The floor is the raised one if it is higher, otherwise the first; 0.0003 becomes 0.0005
        // here.
        auto third =
            analyse(engine, TranscriberModule::dictation(*dictationLocale), audio, std::max(raised, firstFloor), stop);
        // If dictation does no better, the first pass's text is returned, not the second's.
        return LegOutcome::text(third.goodEnough() ? third.text : first.text);
    }

    auto dictationLocale = engine.dictationSupportedLocale(locale);
    if (!dictationLocale) return LegOutcome::unavailable("no on-device speech model for " + locale.identifier());
    auto first = analyse(engine, TranscriberModule::dictation(*dictationLocale), audio, firstFloor, stop);
    if (auto failure = firstPassFailure(first, *dictationLocale)) return *failure;
    if (first.goodEnough()) return LegOutcome::text(first.text);
    float loudest = loudestSecond(audio);
    float raised = loudest * floorShare;
    // The same rule for a raised second pass as above, but with dictation already in use there is
    // no further module to fall back on.
    if (loudest >= loudEnough && raised > firstFloor) {
        auto second = analyse(engine, TranscriberModule::dictation(*dictationLocale), audio, raised, stop);
        if (second.goodEnough()) return LegOutcome::text(second.text);
    }
    return LegOutcome::text(first.text);
}

void SpeechLeg::ensureSpeechAssets(Platform::SpeechEngine& engine, const Platform::TranscriberModules& modules) {
    switch (engine.assetStatus(modules)) {
        case AssetStatus::unsupported:
            throw SpeechLegError::unsupported();
        case AssetStatus::installed:
            return;
        case AssetStatus::supported:
        case AssetStatus::downloading:
            break;
    }
    // Assets already downloading take this path too. If the engine offers no request, the function
    // returns normally.
    if (auto request = engine.assetInstallationRequest(modules)) request->downloadAndInstall();
}

std::string SpeechLeg::collectFinal(Platform::TranscriptionResults& results, std::stop_token stop) {
    std::string text;
    while (auto result = results.receive(stop)) {
        // Results that are not final are skipped, so provisional wording does not appear beside
        // its final form. Final texts are joined without a separator.
        if (result->isFinal) text += result->text;
    }
    return text;
}

// Turns each run of spaces and tabs into one space and trims both ends; line breaks inside the
// text stay. Working by bytes does not break UTF-8, whose multi-byte characters contain no byte
// equal to a space or tab.
std::string SpeechLeg::tidy(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (char c : text) {
        bool blank = c == ' ' || c == '\t';
        // Comparing with a space is enough, because a tab is stored as a space: "a", space, tab,
        // "b" becomes "a b".
        if (blank && !joined.empty() && joined.back() == ' ') continue;
        joined.push_back(blank ? ' ' : c);
    }
    try {
        return Platform::trimWhitespaceAndNewlines(joined);
    } catch (const Platform::UnicodeError&) {
        // For text that the Unicode trim rejects, only ASCII whitespace is removed. In " ab " the
        // first kept index is 1 and the last 2, so the length is 2 - 1 + 1 = 2.
        auto first = joined.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos) return {};
        return joined.substr(first, joined.find_last_not_of(" \t\n\v\f\r") - first + 1);
    }
}

}  // namespace ZorurAzaSpeech
