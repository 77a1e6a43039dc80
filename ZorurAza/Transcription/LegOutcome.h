#pragma once

#include <string>
#include <utility>

namespace ZorurAza {

// What one transcription leg made of a recording; compared by case and text.
struct LegOutcome {
    enum class Kind { text, unavailable, failed };

    Kind kind = Kind::text;
    // The text heard (possibly empty, or only sound labels), or the reason.
    std::string value;

    static LegOutcome text(std::string heard) { return {Kind::text, std::move(heard)}; }
    // The leg cannot work on this recording now.
    static LegOutcome unavailable(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
    // The leg tried and failed.
    static LegOutcome failed(std::string reason) { return {Kind::failed, std::move(reason)}; }

    bool operator==(const LegOutcome&) const = default;
};

}  // namespace ZorurAza
