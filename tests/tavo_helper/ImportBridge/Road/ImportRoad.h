#pragma once

#include "tests/Support/Model/HelperModelHarness.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Sets environment variables for the stand-ins and puts the old values back
// when it goes.
class ScopedVariables {
public:
    ScopedVariables() = default;
    ~ScopedVariables();
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;
    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole import road on one machine: the central model over the stand-in
// core, the stand-in notes server and the stand-in osascript answering from
// this small Apple Notes library (HOME is a temporary folder, so there is no
// Apple Notes database):
//
//   iCloud / Notes (note-1 "groceries": photo.png kept, scan.pdf refused;
//                   note-2 "plan (shorter)", which the stand-in core reports as differing)
//   iCloud / Work  (note-3 "diary" locked; note-4 "passwords" locked but open)
//   iCloud / Empty (no notes)
class ImportRoad : public HelperModelHarness {
public:
    ImportRoad();
    ~ImportRoad() override;

    // Makes the model; `coreEnvironment` goes to the stand-in core,
    // `environment` is the model's own copy of the process environment.
    void makeModel(CoreEnvironment coreEnvironment = {}, std::map<std::string, std::string> environment = {});
    // Signs in with an e-mailed code from the stand-in server.
    void signIn(const std::string& email = "ada@example.com") { signInByCode(email); }

    // Runs ready work until `done` holds, looking again every few
    // milliseconds: for what only the stand-ins' files tell, which posts no
    // work. Gives up after 20 seconds.
    bool waitFor(const std::function<bool()>& done);

    // The stand-in osascript's program and the model environment that names it.
    static std::filesystem::path osascript();
    std::map<std::string, std::string> osascriptEnvironment() const;

    // The library's folders as the reader lists them (blocking).
    std::vector<ZorurAzaImport::SourceFolder> folders() const;
    ZorurAzaImport::SourceFolder folder(const std::string& name) const;

    // Makes the stand-in osascript fail `command` ("heads", "notes", "save"...),
    // or every command when empty; "" as `fault` ends the failing.
    void scriptFault(const std::string& fault, const std::string& command = "");
    // The commands the stand-in osascript ran, in order (the first argument).
    std::vector<std::string> scriptCommands() const;
    // Folders under the support folder's "Import" (left over from runs).
    std::vector<std::filesystem::path> importLeftovers() const;

    Json library;
    void writeLibrary() const;

    // The private folder: `folder` names a library folder here.
    const std::filesystem::path root = HelperModelSurroundings::folder;
    ScopedVariables variables;
};

}  // namespace TestSupport
