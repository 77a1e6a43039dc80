#include "tests/ZorurAzaImport/NotesFixture.h"

#include "tests/Support/FileContents.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Undoes the changes newest first, so that a variable set twice ends with its oldest value. With
// TMPDIR set to "tmp" and then to "missing", the saved values are the original and "tmp"; going
// backwards writes "tmp", then the original.
ScopedEnvironment::~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    // The pointer from getenv may become invalid with the next setenv, so the text is copied at
    // once. Nullopt marks a variable that was not set, which differs from one set to an empty
    // value.
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnvironment::set(const std::string& name, const std::string& value) {
    // Must come before the change, or the new value would be saved as the old one.
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

namespace {

Json note(int pk, const std::string& name) {
    return {{"id", noteID(pk)},
            {"name", name},
            {"body", "<div>" + name + "</div>"},
            {"plaintext", name},
            {"created", "2025-03-04T05:06:07.089Z"},
            {"modified", "2026-01-02T03:04:05.678Z"},
            {"locked", false},
            {"attachments", Json::array()}};
}

// Empty lists are passed as Json::array(), because empty braces would make a null instead of an
// array.
Json folder(int pk, const std::string& name, Json notes, Json folders = Json::array()) {
    return {{"id", folderID(pk)}, {"name", name}, {"notes", std::move(notes)}, {"folders", std::move(folders)}};
}

Json fixtureLibrary() {
    Json n101 = note(101, "groceries");
    n101["attachments"] = {{{"id", "att-1"}, {"name", "photo.png"}, {"file", "files/photo.png"}},
                           {{"id", "att-2"}, {"name", "scan.pdf"}, {"file", "files/scan.pdf"}, {"refuse", true}},
                           {{"id", "att-3"}, {"name", "voice.m4a"}, {"file", "files/voice.m4a"}}};
    Json n102 = {{"id", noteID(102)}, {"locked", false}};  // no name, no dates, no text
    Json n103 = note(103, "diary");
    n103["locked"] = true;
    Json n104 = note(104, "passwords");
    n104["locked"] = true;
    n104["open"] = true;
    // Used twice below, under Work and under Archive, with the same id: one folder that the
    // listing meets in two places.
    Json projects = folder(3, "Projects", {note(105, "plan")});
    Json work = folder(2, "Work", {n103, n104}, {projects});
    Json archive = folder(6, "Archive", Json::array(), {folder(7, "Recently Deleted", Json::array()), projects});
    Json trash = folder(4, "Recently Deleted", {note(106, "old idea")}, {folder(5, "Old", {note(107, "older")})});
    // The note has no dates and no "locked" entry, and its account below has no name, so readers
    // must cope with these gaps.
    Json local = {{"id", "local-folder"},
                  {"name", "Notes"},
                  {"notes", {{{"id", "local-note"}, {"name", "on this mac"}, {"body", "b"}, {"plaintext", "p"}}}}};
    return {{"accounts",
             {{{"id", "acc-1"},
               {"name", "iCloud"},
               {"folders", {folder(1, "Notes", {n101, n102}, {work}), trash, archive}}},
              {{"id", "acc-2"}, {"folders", {local}}}}}};
}

void run(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message belongs to SQLite and has to be released with sqlite3_free, so its text is
        // copied first. Statements before the failing one have already run.
        std::string text = message ? message : "sqlite failed";
        sqlite3_free(message);
        throw std::runtime_error(text);
    }
}

}  // namespace

NotesFixture::NotesFixture()
    : libraryFolder(root / "library"),
      temporary(root / "tmp"),
      cache(root / "cache"),
      snapshots(cache / "tavo-helper" / "snapshots"),
      calls(root / "calls.jsonl"),
      database(root / "Group Containers" / "NoteStore.sqlite"),
      library(fixtureLibrary()) {
    fs::create_directories(libraryFolder / "files");
    fs::create_directories(temporary);
    // SQLite creates a missing database file but not its folder, so this must come before the
    // first execute().
    fs::create_directories(database.parent_path());
    TestSupport::writeFile(libraryFolder / "files/photo.png", "png bytes");
    TestSupport::writeFile(libraryFolder / "files/scan.pdf", "pdf bytes");
    TestSupport::writeFile(libraryFolder / "files/voice.m4a", "m4a bytes");
    writeLibrary();
    // Row 4 alone has folder type 1. Row 5 lies inside the trash but has type 0, and row 7 shares
    // the trash's name but not its type, so neither place nor name can stand in for the type.
    execute(
        "create table Z_METADATA (Z_VERSION integer, Z_UUID varchar, Z_PLIST blob);"
        "insert into Z_METADATA values (1, '" +
        storeID +
        "', null);"
        "create table ZICCLOUDSYNCINGOBJECT (Z_PK integer primary key, ZFOLDERTYPE integer, ZIDENTIFIER varchar);"
        "insert into ZICCLOUDSYNCINGOBJECT values (1, 0, 'DefaultFolder-CloudKit'), (2, 0, 'A1'), (3, 0, 'A2'),"
        " (4, 1, 'TrashFolder-CloudKit'), (5, 0, 'A3'), (6, 0, 'A4'), (7, 0, 'A5');"
        "create table ZICNOTEDATA (Z_PK integer primary key, ZNOTE integer, ZDATA blob);"
        "insert into ZICNOTEDATA (ZNOTE, ZDATA) values (101, x'1f8b0800ff'), (103, x'1f8b00'), (105, x'00');");
    environment.set("TMPDIR", temporary.string());
    environment.set("XDG_CACHE_HOME", cache.string());
    environment.set("TAVO_OSASCRIPT_LIBRARY", libraryFolder.string());
    environment.set("TAVO_OSASCRIPT_CALLS", calls.string());
    environment.unset("TAVO_OSASCRIPT_FAULT");
    environment.unset("TAVO_OSASCRIPT_FAULT_COMMAND");
}

void NotesFixture::writeLibrary() const { TestSupport::writeFile(libraryFolder / "library.json", library.dump()); }

void NotesFixture::execute(const std::string& sql) const {
    sqlite3* db = nullptr;
    // A failed open can still leave a handle, which has to be closed as well; closing a null one
    // does nothing.
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the test database");
    }
    try {
        run(db, sql);
    } catch (...) {
        // Closes the connection before the error goes on. One left open would keep the file in use
        // and, in write-ahead-log mode, leave side files behind.
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
}

std::vector<Json> NotesFixture::callRecords() const {
    std::vector<Json> records;
    std::istringstream lines(TestSupport::readFile(calls));
    // The log holds one JSON object per line, in the order of the runs. A line that is not JSON
    // throws.
    for (std::string line; std::getline(lines, line);)
        records.push_back(Json::parse(line));
    return records;
}

std::vector<std::vector<std::string>> NotesFixture::commands() const {
    std::vector<std::vector<std::string>> result;
    for (const auto& record : callRecords())
        result.push_back(record.at("arguments").get<std::vector<std::string>>());
    return result;
}

std::vector<fs::path> NotesFixture::leftovers() const {
    std::vector<fs::path> found;
    // Looks only at the top level of the fixture's own temporary folder, so a test that points
    // TMPDIR elsewhere is not covered there.
    for (const auto& entry : fs::directory_iterator(temporary))
        if (entry.path().filename().string().starts_with("notes-import-")) found.push_back(entry.path());
    return found;
}

ZorurAzaImport::AppleNotesLibrary NotesFixture::reader(Store store) const {
    // Each call makes a new library with a store of its own. With Store::none the store keeps its
    // default, which gives a reader without the database.
    ZorurAzaImport::AppleNotesLibrary library;
    library.osascript = TAVO_STANDIN_OSASCRIPT;
    if (store == Store::database) library.store = ZorurAzaImport::NoteStoreStyles{database};
    return library;
}

ZorurAzaImport::SourceFolder NotesFixture::folder(const std::string& path) const {
    // The first match wins, which matters for "Notes": both accounts have a folder of that name at
    // the top. An unknown path throws instead of giving an empty folder.
    for (auto& folder : reader(Store::database).folders())
        if (folder.path == path) return folder;
    throw std::runtime_error("no folder " + path);
}

}  // namespace TestSupport
