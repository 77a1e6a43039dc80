#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavo_helper {

struct ImportDifference {
    std::string noteID;
    std::string name;
    std::string folder;
    std::string reason;
    std::optional<std::int64_t> delta;
    std::optional<std::string> detail;
    std::optional<std::string> sourceID;

    // The four texts joined with no separator.
    std::string id() const { return noteID + name + folder + reason; }
    bool operator==(const ImportDifference&) const = default;
};

struct UnkeptAttachment {
    std::string noteID;
    std::string note;
    std::string folder;
    std::string file;
    std::int64_t bytes = 0;
    std::string reason;

    std::string id() const { return noteID + "/" + file; }
    bool operator==(const UnkeptAttachment&) const = default;
};

// The core's report at the end of an import run ("import.run"). Decoded
// strictly: every field is required but the optional ones of a difference.
struct ImportReport {
    std::int64_t sourceNotes = 0;
    std::int64_t sourceCharacters = 0;
    std::int64_t importedNotes = 0;
    std::int64_t importedCharacters = 0;
    std::int64_t matchingCharacters = 0;
    std::int64_t newlyImported = 0;
    std::int64_t alreadyImported = 0;
    std::int64_t updated = 0;
    std::int64_t privateNotes = 0;
    std::int64_t removed = 0;
    std::int64_t attachments = 0;
    std::vector<ImportDifference> differences;
    std::vector<ImportDifference> waiting;
    std::vector<ImportDifference> heldBack;
    std::vector<UnkeptAttachment> unkept;
    std::vector<std::string> notices;
    bool success = false;
    bool onlyWaiting = false;

    // Throws ImportDecodingError.
    static ImportReport fromJson(const nlohmann::json& object);
    bool operator==(const ImportReport&) const = default;
};

}  // namespace tavo_helper
