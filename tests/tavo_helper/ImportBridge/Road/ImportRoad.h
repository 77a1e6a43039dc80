#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Task.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tests/Support/RunTask.h"
#include "tests/Support/TemporaryFolder.h"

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
class ImportRoad {
public:
    using Json = nlohmann::json;

    ImportRoad();
    ~ImportRoad();

    // Makes the model; `coreEnvironment` goes to the stand-in core,
    // `environment` is the model's own copy of the process environment.
    void makeModel(std::vector<std::pair<std::string, std::string>> coreEnvironment = {},
                   std::map<std::string, std::string> environment = {});
    // Lets go of the model and waits until its tasks have let go of it too,
    // so that its core never works beside the next model's.
    void endModel();
    // Signs in with an e-mailed code from the stand-in server.
    void signIn(const std::string& email = "ada@example.com");

    template <class T>
    T run(Platform::Task<T> task) {
        return runToEnd(executor, std::move(task));
    }
    // Runs ready work until `done` holds (real time; the virtual clock stays).
    bool runUntil(const std::function<bool()>& done) { return executor.runUntil(done); }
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
    // The requests the stand-in core read with this op.
    std::vector<Json> coreRequests(const std::string& op) const;
    std::vector<std::string> coreOps() const;

    // Folders under the support folder's "Import" (left over from runs).
    std::vector<std::filesystem::path> importLeftovers() const;

    Json library;
    void writeLibrary() const;

    Platform::ManualExecutor executor;
    TemporaryFolder root{"import-road"};
    std::filesystem::path support = root / "Notes Helper";
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    std::unique_ptr<standins::ServerProcess> server = std::make_unique<standins::ServerProcess>();
    ScopedVariables variables;
    std::shared_ptr<tavo_helper::HelperModel> model;
};

}  // namespace TestSupport
