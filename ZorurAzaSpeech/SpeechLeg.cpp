/*
 * Picks the locale for each language code and, when the language is automatic, picks the winning
 * text among several candidates. transcribe waits for its turn in SpeechSessions, then runs either
 * one locale or transcribeAnyLanguage, which runs candidateCodes one after another and ranks the
 * good texts with languageScore. Only transcribe takes the turn here; the methods it calls must
 * not, as a nested wait would never end.
 */
#include "ZorurAzaSpeech/SpeechLeg.h"

#include <algorithm>
#include <exception>
#include <map>

#include "ZorurAza/Transcription/TranscriptionChain.h"
#include "ZorurAzaSpeech/SpeechSessions.h"

namespace ZorurAzaSpeech {

using ZorurAza::CaptureLanguage;
using ZorurAza::LegOutcome;

SpeechLeg::SpeechLeg(std::vector<std::string> preferred, SpeechSystem system)
    : preferred(std::move(preferred)), system_(std::move(system)) {
    // Captures the engine pointer rather than `this`, so the check stays valid in a copied or
    // moved leg. It reads system_, as the parameter has been moved from by now.
    checkReady = [engine = system_.engine](const Module& module) { defaultCheckReady(*engine, module); };
}

LegOutcome SpeechLeg::transcribe(const std::filesystem::path& audio, ZorurAza::Privacy, const CaptureLanguage& language,
                                 std::stop_token stop) const {
    return SpeechSessions::shared().run([&] {
        // Checked once, when the turn is granted: a caller cancelled while it
        // waited still waits, then analyses nothing.
        if (stop.stop_requested()) return LegOutcome::failed("speech transcription cancelled");
        try {
            if (language.isAutomatic()) return transcribeAnyLanguage(audio, stop);
            return transcribeInLocale(audio, locale(language.code()), forceDictation, stop);
        } catch (const std::exception& error) {
            // The runs turn their own failures into outcomes; this is only
            // for the unforeseen (memory, say), as the leg never throws.
            return LegOutcome::failed(error.what());
        }
    });
}

// The first preferred identifier in the wanted language wins, which keeps the person's own region.
// With none, the system's region is appended: "fr" and region "US" give "fr_US", or plain "fr"
// without a region.
Platform::Locale SpeechLeg::locale(const std::string& code) const {
    std::string wanted = code == "no" ? "nb" : code;
    for (const auto& identifier : preferred) {
        Platform::Locale candidate(identifier);
        if (candidate.languageCode() == wanted) return candidate;
    }
    auto region = system_.currentRegion ? system_.currentRegion() : std::nullopt;
    if (region) return Platform::Locale(wanted + "_" + *region);
    return Platform::Locale(wanted);
}

std::vector<std::string> SpeechLeg::candidateCodes(const std::vector<std::string>& preferred) {
    std::vector<std::string> codes;
    for (const auto& identifier : preferred) {
        auto language = CaptureLanguage::fromStored(identifier);
        if (!language || language->isAutomatic()) continue;
        // Identifiers that yield the same code count once, at their first place.
        if (std::find(codes.begin(), codes.end(), language->code()) == codes.end()) codes.push_back(language->code());
    }
    if (codes.empty()) codes.push_back("en");
    // Cut after duplicates are dropped, so they use up no place; each code left costs a whole
    // transcription.
    if (codes.size() > 3) codes.resize(3);
    return codes;
}

LegOutcome SpeechLeg::transcribeAnyLanguage(const std::filesystem::path& audio, std::stop_token stop) const {
    auto codes = candidateCodes(preferred);
    if (codes.empty()) return LegOutcome::unavailable("no language could be transcribed");
    // A lone candidate has no rival, so its outcome is returned as it is, without the goodEnough
    // test or a score.
    if (codes.size() == 1) return transcribeInLocale(audio, locale(codes.front()), forceDictation, stop);

    std::optional<std::string> best;
    double bestScore = 0;
    std::optional<LegOutcome> fallback;
    // Every candidate is tried: the best match, not the first, wins.
    for (const auto& code : codes) {
        auto outcome = transcribeInLocale(audio, locale(code), forceDictation, stop);
        if (outcome.kind == LegOutcome::Kind::text && ZorurAza::TranscriptionChain::goodEnough(outcome.value)) {
            double score = languageScore(outcome.value, code);
            // A first good text is kept even at score 0. Ties keep the earlier, more preferred
            // language: 0.4, 0.7, 0.7 picks the second.
            if (!best || score > bestScore) {
                best = outcome.value;
                bestScore = score;
            }
        } else if (!fallback) {
            // The first outcome that fell short, possibly a weak text, is returned only if no
            // candidate was good enough.
            fallback = std::move(outcome);
        }
    }
    if (best) return LegOutcome::text(*best);
    if (fallback) return *fallback;
    return LegOutcome::unavailable("no language could be transcribed");
}

double SpeechLeg::languageScore(const std::string& text, const std::string& code) const {
    auto recognizer = system_.makeRecognizer();
    recognizer->processString(text);
    auto hypotheses = recognizer->languageHypotheses(10);
    auto probability = [&](const std::string& language) {
        auto found = hypotheses.find(language);
        return found == hypotheses.end() ? 0.0 : found->second;
    };
    // The recogniser splits Chinese by script, so both shares are added: 0.5 and 0.25 score 0.75.
    if (code == "zh") {
        return probability(Platform::LanguageRecognizer::simplifiedChinese) +
               probability(Platform::LanguageRecognizer::traditionalChinese);
    }
    if (code == "no") return probability(Platform::LanguageRecognizer::norwegian);
    return probability(code);
}

}  // namespace ZorurAzaSpeech
