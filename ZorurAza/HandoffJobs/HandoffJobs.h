#pragma once

#include "ZorurAza/Capture/CaptureRecord.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ZorurAza {

// The names of a capture's server jobs as the background hand-off and the
// foreground sync share them: job kinds, a job's task description, the plan
// of a staged transit recording and when a capture's background work is
// given up on.
// The background hand-off itself (ZorurAza/CaptureHandoff) derives from it.
class HandoffJobs {
public:
    static constexpr double staleAfter = 900;

    struct Kind {
        enum class Case : unsigned char { transit, transitPart, admit, aside, create, fill, audio, part, manifest };
        Case value = Case::transit;
        // Part i of n, i from 1; only for transitPart and part.
        std::int64_t index = 0;
        std::int64_t count = 0;

        static Kind transitPart(std::int64_t i, std::int64_t n) { return {Case::transitPart, i, n}; }
        static Kind part(std::int64_t i, std::int64_t n) { return {Case::part, i, n}; }

        std::string text() const;
        static std::optional<Kind> parse(std::string_view text);

        bool operator==(const Kind&) const = default;
    };

    struct Job {
        std::string capture;
        Kind kind;

        // "<capture id>|<kind text>": the background task's description.
        std::string description() const;
        // None for anything but a capture id that is one plain file name, a
        // "|" and a kind: the id names folders of the staging area.
        static std::optional<Job> parse(std::string_view description);

        bool operator==(const Job&) const = default;
    };

    struct Report {
        std::int64_t started = 0;
        std::int64_t inFlight = 0;
        bool operator==(const Report&) const = default;
    };

    struct TransitPlan {
        std::string keyID;
        std::optional<std::int64_t> parts;  // none: the recording travels whole

        std::string json() const;
        // None for text that is not a plan, and for a part count below 1,
        // which no hand-off writes.
        static std::optional<TransitPlan> parse(std::string_view json);
        // The plan's kinds in order; none when it names more parts than
        // `mostParts`, what the recording can need: a damaged plan naming
        // billions of parts is not listed.
        std::optional<std::vector<Kind>> kinds(std::int64_t mostParts) const;

        bool operator==(const TransitPlan&) const = default;
    };

    // A capture that does not qualify for the hand-off.
    class Ineligible : public std::runtime_error {
    public:
        Ineligible() : std::runtime_error("capture") {}
    };

    struct Staleness {
        bool stale = false;
        double seconds = 0;  // since the later of the capture's end and the mark
        bool operator==(const Staleness&) const = default;
    };
    static Staleness isStale(const CaptureRecord& capture, CaptureTime now,
                             std::optional<CaptureTime> restartMark = std::nullopt);
};

}  // namespace ZorurAza
