#pragma once

#include "ZorurAzaImport/AppleNotesLibrary.h"
#include "tests/Support/TemporaryFolder.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Sets environment variables for the stand-in osascript and puts the old
// values back when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline const std::string storeID = "5A1C0F2E-STORE";
inline std::string folderID(int pk) { return "x-coredata://" + storeID + "/ICFolder/p" + std::to_string(pk); }
inline std::string noteID(int pk) { return "x-coredata://" + storeID + "/ICNote/p" + std::to_string(pk); }

// A small Apple Notes library answered by the stand-in osascript, and its
// database in a folder whose name has a space:
//
//   iCloud:      Notes (p1: n101, n102) / Work (p2: n103 locked, n104 locked but open) / Projects (p3: n105)
//                Recently Deleted (p4, the trash: n106) / Old (p5: n107)
//                Archive (p6) / Recently Deleted (p7, nested, not the trash); Projects again (p3)
//   (no name):   Notes ("local-folder": "local-note")
//
// The database has folder rows 1-7 (row 1 a default folder, row 4 the trash)
// and stored data for notes 101, 103 and 105.
class NotesFixture {
public:
    NotesFixture();

    TestSupport::TemporaryFolder root{"import test"};
    std::filesystem::path libraryFolder;
    std::filesystem::path temporary;  // TMPDIR while the fixture lives
    std::filesystem::path cache;      // XDG_CACHE_HOME while the fixture lives
    std::filesystem::path snapshots;  // where the database's copies go, in `cache`
    std::filesystem::path calls;      // the stand-in's call log
    std::filesystem::path database;
    nlohmann::json library;
    ScopedEnvironment environment;

    // Writes `library` for the stand-in (after a test changed it).
    void writeLibrary() const;
    // Runs `sql` on the database.
    void execute(const std::string& sql) const;
    // The arguments of every stand-in run so far, after the script's path.
    std::vector<std::vector<std::string>> commands() const;
    std::vector<nlohmann::json> callRecords() const;
    // Working folders left in the temporary folder.
    std::vector<std::filesystem::path> leftovers() const;

    enum class Store { none, database };
    ZorurAzaImport::AppleNotesLibrary reader(Store store) const;
    // The folder at `path` as the reader lists it (with the database).
    ZorurAzaImport::SourceFolder folder(const std::string& path) const;
};

}  // namespace TestSupport
