#include "tests/tavo_helper/ImportBridge/Road/ImportRoad.h"

#include "tests/Support/FileContents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace TestSupport {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Goes from the newest change to the oldest, so a name changed twice ends at its first value: with
// X=a, then set to b and to c, the list holds a, b and the walk restores b, then a.
ScopedVariables::~ScopedVariables() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

void ScopedVariables::set(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // gave. nullopt marks a name that was not set at all, unlike one set to an empty text.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedVariables::unset(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name.c_str());
}

namespace {

Json note(const std::string& id, const std::string& name, bool locked = false) {
    return {{"id", id},
            {"name", name},
            {"body", "<div>" + name + " in full</div>"},
            {"plaintext", name + " in full"},
            {"created", "2025-03-04T05:06:07.089Z"},
            {"modified", "2026-01-02T03:04:05.678Z"},
            {"locked", locked},
            {"attachments", Json::array()}};
}

Json smallLibrary() {
    Json groceries = note("note-1", "groceries");
    groceries["attachments"] = {{{"id", "att-1"}, {"name", "photo.png"}, {"file", "files/photo.png"}},
                                {{"id", "att-2"}, {"name", "scan.pdf"}, {"file", "files/scan.pdf"}, {"refuse", true}}};
    Json notes = {{"id", "folder-1"}, {"name", "Notes"}, {"notes", {groceries, note("note-2", "plan (shorter)")}}};
    Json passwords = note("note-4", "passwords", true);
    passwords["open"] = true;
    Json work = {{"id", "folder-2"}, {"name", "Work"}, {"notes", {note("note-3", "diary", true), passwords}}};
    Json empty = {{"id", "folder-3"}, {"name", "Empty"}, {"notes", Json::array()}};
    // The extra brace level makes "accounts" an array of one object; without it the three pairs
    // would become the object itself.
    return {{"accounts", {{{"id", "acc-1"}, {"name", "iCloud"}, {"folders", {notes, work, empty}}}}}};
}

}  // namespace

ImportRoad::ImportRoad() : HelperModelHarness("import-road"), library(smallLibrary()) {
    fs::create_directories(root / "library" / "files");
    fs::create_directories(root / "home");
    writeFile(root / "library" / "files" / "photo.png", "png bytes");
    writeFile(root / "library" / "files" / "scan.pdf", "pdf bytes");
    writeLibrary();
    variables.set("HOME", (root / "home").string());
    variables.set("TAVO_OSASCRIPT_LIBRARY", (root / "library").string());
    variables.set("TAVO_OSASCRIPT_CALLS", (root / "calls.jsonl").string());
    variables.unset("TAVO_OSASCRIPT_FAULT");
    variables.unset("TAVO_OSASCRIPT_FAULT_COMMAND");
}

// The body runs before the members are destroyed, so the model ends while the test's variables
// still hold.
ImportRoad::~ImportRoad() { endModel(); }

// The outcome is checked after each slice of up to 10 ms, so files written by another process are
// noticed even when no work is posted. The deadline is looked at only between slices.
bool ImportRoad::waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        executor.runUntil(done, std::chrono::milliseconds(10));
        if (done()) return true;
    }
    return false;
}

// A change to `library` after construction reaches the file only through another call of this.
void ImportRoad::writeLibrary() const { writeFile(root / "library" / "library.json", library.dump()); }

fs::path ImportRoad::osascript() { return TAVO_BINARY_DIR "/standins/osascript/tavo-osascript"; }

std::map<std::string, std::string> ImportRoad::osascriptEnvironment() const {
    return {{"TAVO_OSASCRIPT", osascript().string()}};
}

void ImportRoad::makeModel(CoreEnvironment coreEnvironment, std::map<std::string, std::string> environment) {
    this->environment = std::move(environment);
    HelperModelHarness::makeModel(serverInfo(), std::move(coreEnvironment));
}

std::vector<ZorurAzaImport::SourceFolder> ImportRoad::folders() const {
    return model->importBridge.appleNotesLibrary().folders();
}

// Lists the folders afresh on each call and returns a copy of the first match; an unknown name
// throws, which fails the test.
ZorurAzaImport::SourceFolder ImportRoad::folder(const std::string& name) const {
    for (auto& folder : folders())
        if (folder.name == name) return folder;
    throw std::runtime_error("no folder " + name);
}

void ImportRoad::scriptFault(const std::string& fault, const std::string& command) {
    if (fault.empty()) {
        variables.unset("TAVO_OSASCRIPT_FAULT");
        variables.unset("TAVO_OSASCRIPT_FAULT_COMMAND");
        return;
    }
    variables.set("TAVO_OSASCRIPT_FAULT", fault);
    // A command named by an earlier call must go, or it would narrow a fault now meant for every
    // command.
    if (command.empty())
        variables.unset("TAVO_OSASCRIPT_FAULT_COMMAND");
    else
        variables.set("TAVO_OSASCRIPT_FAULT_COMMAND", command);
}

std::vector<std::string> ImportRoad::scriptCommands() const {
    std::vector<std::string> commands;
    std::ifstream in(root / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
        auto arguments = Json::parse(line)["arguments"];
        // A call without arguments is kept as an empty text, so the positions still match the
        // order of the calls. With no log file yet, the list is empty.
        commands.push_back(arguments.empty() ? std::string() : arguments[0].get<std::string>());
    }
    return commands;
}

std::vector<fs::path> ImportRoad::importLeftovers() const {
    std::vector<fs::path> left;
    std::error_code error;
    // With the error code, a missing "Import" folder gives an empty list instead of an exception.
    for (auto& entry : fs::directory_iterator(support / "Import", error))
        left.push_back(entry.path());
    return left;
}

}  // namespace TestSupport
