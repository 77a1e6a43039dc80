/*
 * Asks transcription legs in order for a recording's text and stops at the first answer that holds
 * a letter or a number. Both run overloads feed one walk, which screens the file first and then
 * turns each leg's outcome into a trail entry. The wording of those entries is also a format:
 * legsThatHeardNoSpeech reads a stored trail, its entries joined with "; ", back into leg names. A
 * run keeps its state in local variables, so runs do not disturb one another here.
 */
#include "ZorurAza/Transcription/TranscriptionChain.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "Platform/Unicode/UnicodeText.h"
#include "ZorurAza/Recording/PCM.h"

namespace ZorurAza {
namespace {

constexpr std::string_view cloudName = "cloud";
// Written by noSpeechEntry and matched by legsThatHeardNoSpeech; after a change, trails stored
// with the old wording would no longer be recognised.
constexpr std::string_view noSpeechEnding = ": no speech recognized";

std::string noSpeechEntry(const std::string& name) { return name + std::string(noSpeechEnding); }

// The text without the stretches "[...]" and "(...)": at each position the
// first bracket that has a closing partner later on starts a removed
// stretch that ends at that partner; a bracket never closed stays.
std::string withoutBracketed(std::string_view text) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        char open = text[at];
        if (open == '[' || open == '(') {
            // The partner is the nearest closing bracket of the same kind, without counting
            // nesting: "((a) b)" loses "((a)" and keeps " b)".
            auto close = text.find(open == '[' ? ']' : ')', at + 1);
            if (close != std::string_view::npos) {
                at = close + 1;
                continue;
            }
        }
        kept.push_back(open);
        ++at;
    }
    return kept;
}

// On return either text, by and heard are all set and heardNothing is empty, or those three are
// empty and heardNothing may name a leg.
ChainResult walk(const TranscriptionChain::Legs& legs, const std::filesystem::path& audio,
                 const TranscriptionChain::PrivacySource& privacy, const CaptureLanguage& language,
                 const std::set<std::string>& skipping, std::stop_token stop) {
    ChainResult result;
    if (legs.empty()) return result;

    // Something other than a recording in its place (a link, a FIFO, a
    // device): no leg opens it, so nothing waits on it.
    bool silent = false;
    try {
        silent = PCM::holdsOnlyZeros(audio);
    } catch (const std::system_error& error) {
        // heardNothing stays empty, so an unreadable recording is not mistaken for a silent one.
        result.trail.push_back(std::string("the recording cannot be read (") + error.what() + ")");
        return result;
    }
    // Digital silence: nobody is asked.
    if (silent) {
        for (const auto& leg : legs)
            result.trail.push_back(noSpeechEntry(leg->name()));
        // The early return for an empty chain is what makes front() valid here.
        result.heardNothing = legs.front()->name();
        return result;
    }

    std::optional<Privacy> cloudPrivacy;
    for (const auto& leg : legs) {
        auto name = leg->name();
        if (skipping.contains(name)) {
            // A skipped leg gets the same entry as one that heard nothing, so a trail stored from
            // this run still names it. Unlike a cloud leg that was asked, a skipped one does not
            // replace an earlier name in heardNothing.
            result.trail.push_back(noSpeechEntry(name));
            if (!result.heardNothing) result.heardNothing = name;
            continue;
        }
        // Once filled, the answer is reused: with legs "phone", "cloud", "phone" the first is told
        // standard and the other two share one answer. A skipped cloud leg never gets this far, so
        // it does not ask the source.
        if (name == cloudName && !cloudPrivacy) cloudPrivacy = privacy();
        // stop is copied, not moved, because later legs need it too.
        auto outcome = leg->transcribe(audio, cloudPrivacy.value_or(Privacy::standard), language, stop);
        switch (outcome.kind) {
            case LegOutcome::Kind::text:
                if (TranscriptionChain::goodEnough(outcome.value)) {
                    result.trail.push_back(name + ": ok");
                    // The trimmed copy must be taken before the raw text is moved into heard
                    // below. " hi\n" gives the text "hi", while heard keeps " hi\n".
                    result.text = Platform::trimWhitespaceAndNewlinesLeniently(outcome.value);
                    result.by = name;
                    result.heardNothing.reset();
                    result.heard = std::move(outcome.value);
                    return result;
                }
                result.trail.push_back(noSpeechEntry(name));
                // A cloud leg that hears nothing replaces an earlier name.
                if (!result.heardNothing || name == cloudName) result.heardNothing = name;
                break;
            case LegOutcome::Kind::unavailable:
                // Neither this case nor failed touches heardNothing, since the leg reached no
                // verdict about speech.
                result.trail.push_back(TranscriptionChain::unavailable(name, outcome.value));
                break;
            case LegOutcome::Kind::failed:
                result.trail.push_back(name + ": failed (" + outcome.value + ")");
                break;
        }
    }
    return result;
}

}  // namespace

ChainResult TranscriptionChain::run(const std::filesystem::path& audio, Privacy privacy,
                                    const CaptureLanguage& language, const std::set<std::string>& skipping,
                                    std::stop_token stop) const {
    // A privacy known beforehand becomes a source that answers it, so both overloads follow the
    // same rules about which leg is told what.
    return walk(
        legs, audio, [privacy] { return privacy; }, language, skipping, std::move(stop));
}

ChainResult TranscriptionChain::run(const std::filesystem::path& audio, const PrivacySource& privacy,
                                    const CaptureLanguage& language, const std::set<std::string>& skipping,
                                    std::stop_token stop) const {
    return walk(legs, audio, privacy, language, skipping, std::move(stop));
}

std::string TranscriptionChain::unavailable(std::string_view legName, std::string_view reason) {
    return std::string(legName) + ": unavailable (" + std::string(reason) + ")";
}

bool TranscriptionChain::goodEnough(std::string_view text) {
    auto kept = withoutBracketed(text);
    std::int32_t at = 0;
    // U8_NEXT is given 32-bit positions here, so the length is capped and bytes past INT32_MAX are
    // not looked at.
    auto length = static_cast<std::int32_t>(std::min<std::size_t>(kept.size(), INT32_MAX));
    while (at < length) {
        UChar32 c;
        U8_NEXT(kept.data(), at, length, c);
        // U8_NEXT leaves c negative for ill-formed UTF-8, which is passed over. The masks take in
        // the letter and number categories of all scripts, so "7" is enough and "... !" is not.
        if (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) return true;
    }
    return false;
}

std::set<std::string> TranscriptionChain::legsThatHeardNoSpeech(const std::optional<std::string>& trail) {
    std::set<std::string> names;
    if (!trail) return names;
    std::string_view rest = *trail;
    while (true) {
        auto end = rest.find("; ");
        // Without a further separator, end is npos and substr takes the whole remainder, so the
        // last entry is examined before the loop ends. "phone: no speech recognized; cloud:
        // unavailable (x)" gives just "phone".
        auto piece = rest.substr(0, end);
        if (piece.ends_with(noSpeechEnding)) names.emplace(piece.substr(0, piece.size() - noSpeechEnding.size()));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    return names;
}

bool TranscriptionChain::deviceHeardNoSpeech(const CaptureRecord& record) {
    // lastError is read as a trail; a record without one gives an empty set and so false.
    auto names = legsThatHeardNoSpeech(record.lastError);
    names.erase(std::string(cloudName));
    return !names.empty();
}

}  // namespace ZorurAza
