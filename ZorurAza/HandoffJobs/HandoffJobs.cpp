/*
 * Turns job names and transit plans into text and back, and measures how long a capture's
 * background work has waited. A job's description joins its capture and its kind's text with a
 * bar, so reading a job relies on the kind's own parser for the second half. Text that does not
 * fit gives none instead of an exception. Nothing here keeps state between calls.
 */
#include "ZorurAza/HandoffJobs/HandoffJobs.h"

#include "ZorurAza/Capture/CaptureStore.h"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <utility>

namespace ZorurAza {

namespace {

// Read in both directions, by Kind::text and Kind::parse. The two numbered kinds are left out
// because their text carries an index and a count; a plain kind without an entry here would be
// written as an empty text.
constexpr std::array<std::pair<std::string_view, HandoffJobs::Kind::Case>, 7> plainKinds{{
    {"transit", HandoffJobs::Kind::Case::transit},
    {"admit", HandoffJobs::Kind::Case::admit},
    {"aside", HandoffJobs::Kind::Case::aside},
    {"create", HandoffJobs::Kind::Case::create},
    {"fill", HandoffJobs::Kind::Case::fill},
    {"audio", HandoffJobs::Kind::Case::audio},
    {"manifest", HandoffJobs::Kind::Case::manifest},
}};

// Empty pieces are dropped, so "part--2-of-3" splits into the same four pieces as "part-2-of-3".
// The pieces are views into the given text and must not outlive it.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        const auto at = text.find(separator);
        const auto piece = text.substr(0, at);
        if (!piece.empty()) result.push_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return result;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12x" stops at the x and is refused, and a value beyond
    // 64 bits sets the error.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string HandoffJobs::Kind::text() const {
    switch (value) {
        case Case::transitPart:
            return "transit-part-" + std::to_string(index) + "-of-" + std::to_string(count);
        case Case::part:
            return "part-" + std::to_string(index) + "-of-" + std::to_string(count);
        default:
            for (const auto& [name, kind] : plainKinds)
                if (kind == value) return std::string(name);
            return {};
    }
}

std::optional<HandoffJobs::Kind> HandoffJobs::Kind::parse(std::string_view text) {
    for (const auto& [name, kind] : plainKinds)
        if (text == name) return Kind{kind};
    auto rest = pieces(text, '-');
    auto value = Case::part;
    // "transit-part-2-of-5" splits into five pieces; dropping the first leaves the same four as
    // "part-2-of-5", so one check serves both numbered kinds. A bare "transit" has already matched
    // the table above.
    if (!rest.empty() && rest.front() == "transit") {
        rest.erase(rest.begin());
        value = Case::transitPart;
    }
    if (rest.size() != 4 || rest[0] != "part" || rest[2] != "of") return std::nullopt;
    const auto i = decimal(rest[1]);
    const auto n = decimal(rest[3]);
    if (!i || !n) return std::nullopt;
    return Kind{value, *i, *n};
}

std::string HandoffJobs::Job::description() const { return capture + "|" + kind.text(); }

std::optional<HandoffJobs::Job> HandoffJobs::Job::parse(std::string_view description) {
    // The first bar divides the text. A second one would stay in the kind's text, which then
    // matches no kind.
    const auto bar = description.find('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const auto capture = description.substr(0, bar);
    const auto kindText = description.substr(bar + 1);
    if (kindText.empty() || !CaptureStore::isPlainFileName(capture)) return std::nullopt;
    auto kind = Kind::parse(kindText);
    if (!kind) return std::nullopt;
    return Job{std::string(capture), *kind};
}

std::string HandoffJobs::TransitPlan::json() const {
    nlohmann::json object = {{"keyID", keyID}};
    // A recording that travels whole has no "parts" member; parse reads a missing member and a
    // null alike.
    if (parts) object["parts"] = *parts;
    return object.dump();
}

std::optional<HandoffJobs::TransitPlan> HandoffJobs::TransitPlan::parse(std::string_view json) {
    const auto object = nlohmann::json::parse(json, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    const auto key = object.find("keyID");
    if (key == object.end() || !key->is_string()) return std::nullopt;
    TransitPlan plan{key->get<std::string>(), std::nullopt};
    if (const auto parts = object.find("parts"); parts != object.end() && !parts->is_null()) {
        if (!parts->is_number_integer()) return std::nullopt;
        const auto count = parts->get<std::int64_t>();
        // A count above the signed range would not survive the conversion above, so it is judged
        // by its unsigned value before the converted one is used.
        if (parts->is_number_unsigned() && parts->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
        if (count < 1) return std::nullopt;
        plan.parts = count;
    }
    return plan;
}

std::optional<std::vector<HandoffJobs::Kind>> HandoffJobs::TransitPlan::kinds(std::int64_t mostParts) const {
    if (!parts) return std::vector<Kind>{Kind{Kind::Case::transit}};
    // Checked before the reserve, so a count read from text cannot ask for more memory than the
    // caller's limit allows.
    if (*parts > mostParts) return std::nullopt;
    std::vector<Kind> result;
    result.reserve(static_cast<std::size_t>(*parts));
    for (std::int64_t i = 1; i <= *parts; ++i)
        result.push_back(Kind::transitPart(i, *parts));
    return result;
}

// A capture that starts at second 1000 and lasts 60000 ms ends at 1060. At 1960 exactly 900
// seconds have passed and it is not yet stale; just after that it is. A restart mark at 1500 moves
// the limit to 2400.
HandoffJobs::Staleness HandoffJobs::isStale(const CaptureRecord& capture, CaptureTime now,
                                            std::optional<CaptureTime> restartMark) {
    // A capture without a recorded duration is taken to end when it starts.
    const double end =
        secondsSince1970(capture.startedAt) + static_cast<double>(capture.durationMs.value_or(0)) / 1000.0;
    double base = end;
    if (restartMark) {
        const double mark = secondsSince1970(*restartMark);
        // A mark from before the capture's end is ignored, so it cannot make the work look older
        // than the capture.
        if (mark >= end) base = mark;
    }
    const double seconds = secondsSince1970(now) - base;
    return {seconds > staleAfter, seconds};
}

}  // namespace ZorurAza
