#include "tests/Support/Model/HelperModelSurroundings.h"

#include <fstream>

namespace TestSupport {

// privateFolder is declared before folder and support, whose initialisers build on its path; keep
// that order.
HelperModelSurroundings::HelperModelSurroundings(const std::string& folderPrefix) : privateFolder(folderPrefix) {}

HelperModelSurroundings::~HelperModelSurroundings() = default;

std::shared_ptr<Platform::MemoryDefaults> HelperModelSurroundings::jobsOff() {
    auto made = std::make_shared<Platform::MemoryDefaults>();
    made->set("runsJobs", false);
    return made;
}

standins::ServerProcess& HelperModelSurroundings::server() {
    if (!server_) server_ = std::make_unique<standins::ServerProcess>();
    return *server_;
}

HelperModelSurroundings::Json HelperModelSurroundings::serverInfo(bool withApp) {
    Json info{{"NotesSupabaseURL", server().baseURL()}, {"NotesAnonKey", server().anonKey()}};
    if (withApp) info["NotesAppURL"] = server().baseURL();
    return info;
}

tavo_helper::HelperModel::Surroundings HelperModelSurroundings::surroundings(Json info,
                                                                             CoreEnvironment coreEnvironment) {
    // Added here for every model, so that coreLog() reads the very file the core was told of.
    coreEnvironment.emplace_back("TAVO_CORE_LOG", (folder / "core.log").string());
    tavo_helper::HelperModel::Surroundings made;
    made.info = std::move(info);
    // The stores go in as shared pointers, so the test and the model see the same ones. The
    // environment, legs and microphone are copied, so set them before this call.
    made.defaults = defaults;
    made.support = support;
    made.environment = environment;
    made.keychain = keychain;
    made.transport = transport;
    made.handoffStore = offers;
    made.core = tavo_helper::HelperCore::Options{TAVO_STANDIN_CORE, std::move(coreEnvironment), nullptr};
    made.legs = legs;
    made.loginItem = loginItem.item();
    made.workspace = workspace;
    made.microphone = microphone;
    // Captures this object, which must therefore outlive the model.
    made.quit = [this] { ++quits; };
    // Comes last, so an override sees the filled-in values and may replace them.
    addOwn(made);
    return made;
}

std::vector<std::pair<int, HelperModelSurroundings::Json>> HelperModelSurroundings::coreLog() const {
    std::vector<std::pair<int, Json>> entries;
    std::ifstream in(folder / "core.log");
    for (std::string line; std::getline(in, line);) {
        // A line is a pid, a space and JSON: 41 {"op":"x"} gives 41 and the object. A line that
        // doesn't start with a number makes stoi throw.
        const auto space = line.find(' ');
        entries.emplace_back(std::stoi(line.substr(0, space)), Json::parse(line.substr(space + 1)));
    }
    return entries;
}

std::vector<std::string> HelperModelSurroundings::coreOps(std::optional<int> pid) const {
    std::vector<std::string> ops;
    for (auto& message : coreRequestsOf(pid))
        ops.push_back(message["op"]);
    return ops;
}

std::vector<HelperModelSurroundings::Json> HelperModelSurroundings::coreRequestsOf(std::optional<int> pid) const {
    std::vector<Json> found;
    // coreLog() returns a fresh list that lives as long as the loop, so its messages can be moved
    // out.
    for (auto& [from, message] : coreLog())
        if ((!pid || from == *pid) && message.contains("op")) found.push_back(std::move(message));
    return found;
}

std::vector<HelperModelSurroundings::Json> HelperModelSurroundings::coreRequests(const std::string& op) const {
    std::vector<Json> found;
    for (auto& [pid, message] : coreLog())
        if (message.value("op", "") == op) found.push_back(std::move(message));
    return found;
}

}  // namespace TestSupport
