#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace StandInOsascript {

// An Apple Notes library kept as "library.json" in a fixture folder:
//
//   {"accounts": [{"id": "...", "name": "iCloud" | null, "folders": [folder...]}]}
//   folder: {"id", "name", "count"?, "bulkTextFails"?, "folders": [folder...], "notes": [note...]}
//   note:   {"id", "name", "body", "plaintext", "created", "modified" (texts or null),
//            "locked", "open" (a locked note's text is handed over only while open),
//            "attachments": [{"id", "name", "file" (relative to the fixture folder),
//                             "refuse"?, "answerPath"? (answered as is, nothing saved)}]}
//
// A folder listed twice (same id) stands for one that Apple Notes reaches twice.
// The list under `key` of a fixture object, or an empty list.
const nlohmann::json& listOf(const nlohmann::json& object, const char* key);

class FixtureLibrary {
public:
    explicit FixtureLibrary(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    const nlohmann::json& accounts() const { return accounts_; }
    // Throw std::runtime_error "Can't get object." when nothing has that id.
    const nlohmann::json& folderByID(const std::string& id) const;
    const nlohmann::json& noteByID(const std::string& id) const;

private:
    std::filesystem::path folder_;
    nlohmann::json accounts_;
};

}  // namespace StandInOsascript
