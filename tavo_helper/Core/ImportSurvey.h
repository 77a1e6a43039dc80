#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavo_helper {

struct LockedNote {
    std::string id;
    std::string name;
    std::string folder;
    bool readable = false;
    bool operator==(const LockedNote&) const = default;
};

// The core's survey of a planned import ("import.survey"). Decoded strictly:
// every field but firstReadReason is required.
struct ImportSurvey {
    // What an import would do now, with private notes "open" or "closed".
    struct Now {
        std::int64_t waiting = 0;
        std::int64_t readNow = 0;
        std::int64_t newNow = 0;
        std::int64_t charactersNow = 0;
        bool operator==(const Now&) const = default;
    };

    std::int64_t folders = 0;
    std::int64_t notes = 0;
    std::int64_t characters = 0;
    std::int64_t locked = 0;
    std::int64_t attachments = 0;
    std::vector<LockedNote> lockedNotes;
    std::int64_t newSinceLastImport = 0;
    bool importedBefore = false;
    std::optional<std::string> firstReadReason;
    std::map<std::string, Now> now;

    // Throws ImportDecodingError.
    static ImportSurvey fromJson(const nlohmann::json& object);

    std::int64_t openLocked() const;
    std::int64_t waiting(bool open) const { return pick(open).waiting; }
    std::int64_t readNow(bool open) const { return pick(open).readNow; }
    std::int64_t newNow(bool open) const { return pick(open).newNow; }
    std::int64_t charactersNow(bool open) const { return pick(open).charactersNow; }

    bool operator==(const ImportSurvey&) const = default;

private:
    Now pick(bool open) const;
};

}  // namespace tavo_helper
