// osascript -l JavaScript <script> <command> [arguments...]
//
// Answers the Apple Notes reader's commands from the fixture library in the
// folder named by TAVO_OSASCRIPT_LIBRARY. Switches for tests, by environment:
//   TAVO_OSASCRIPT_FAULT  "refuse" (automation refused, -1743), "not-json",
//                         "status:N" (fail with exit status N), "hang",
//                         "answer:TEXT" (print TEXT as the answer)
//   TAVO_OSASCRIPT_FAULT_COMMAND  apply the fault to this command only
//   TAVO_OSASCRIPT_CALLS  a file that gets one JSON line per run: the
//                         arguments after the script, the modes of the
//                         script and its folder, NOTES_WALK_UNSAVED
#include "standins/osascript/FixtureLibrary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using StandInOsascript::FixtureLibrary;
using StandInOsascript::listOf;

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// A missing argument reads as an empty string, so "folders" without a name lists everything, while
// an empty id goes on to the lookup.
std::string argument(const std::vector<std::string>& arguments, std::size_t index) {
    return index < arguments.size() ? arguments[index] : std::string();
}

int modeOf(const fs::path& path) {
    // The mask drops the file type and keeps the permission and set-id bits. JSON shows the result
    // in decimal, so mode 0600 is recorded as 384; -1 means the path could not be read.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

void recordCall(const fs::path& script, const std::vector<std::string>& arguments) {
    auto calls = environment("TAVO_OSASCRIPT_CALLS");
    if (!calls) return;
    Json line = {{"arguments", arguments},
                 {"scriptMode", modeOf(script)},
                 {"folderMode", modeOf(script.parent_path())},
                 {"folder", script.parent_path().string()}};
    auto unsaved = environment("NOTES_WALK_UNSAVED");
    // Null tells an unset variable apart from one set to an empty text.
    line["unsaved"] = unsaved ? Json(*unsaved) : Json(nullptr);
    std::ofstream(*calls, std::ios::app) << line.dump() << '\n';
}

// Holds what a note shows without its text, so a locked note gives its head like any other. A
// missing id throws, while a missing date becomes null.
Json head(const Json& note) {
    Json attachments = Json::array();
    for (const auto& attachment : listOf(note, "attachments"))
        attachments.push_back({{"id", attachment.at("id")}, {"name", attachment.at("name")}});
    return {{"id", note.at("id")},
            {"name", note.value("name", "")},
            {"created", note.value("created", Json(nullptr))},
            {"modified", note.value("modified", Json(nullptr))},
            {"locked", note.value("locked", false)},
            {"attachments", std::move(attachments)}};
}

// A note asked for its text on its own: a locked note refuses unless open.
std::pair<std::string, std::string> textOf(const Json& note) {
    // A refusal is a pair of empty texts and not an error, so one locked note does not end the
    // whole answer.
    if (note.value("locked", false) && !note.value("open", false)) return {"", ""};
    return {note.value("body", ""), note.value("plaintext", "")};
}

void walk(const Json& folder, const std::optional<std::string>& parentPath, const Json& account,
          std::set<std::string>& seen, Json& listed) {
    const std::string id = folder.at("id");
    // The set is shared by all accounts and starting folders of one run. A folder met again is
    // skipped together with its subtree, so it keeps the path and account under which it was first
    // reached.
    if (!seen.insert(id).second) return;
    const std::string name = folder.at("name");
    // The path starts at the folder the walk began with, not at the account: "Work" holding
    // "Plans" gives "Work" and then "Work/Plans".
    const std::string path = parentPath ? *parentPath + "/" + name : name;
    const auto& notes = listOf(folder, "notes");
    // The parent is added before its children, so the list is in preorder. A "count" in the
    // fixture overrides the number of notes held directly in the folder, which lets the two
    // differ.
    listed.push_back({{"id", id},
                      {"name", name},
                      {"path", path},
                      {"count", folder.value("count", static_cast<std::int64_t>(notes.size()))},
                      {"account", account.value("name", Json(nullptr))}});
    for (const auto& inner : listOf(folder, "folders"))
        walk(inner, path, account, seen, listed);
}

// Every folder of the account at any depth whose name is `name`, in order.
void matching(const Json& folders, const std::string& name, std::vector<const Json*>& found) {
    for (const auto& folder : folders) {
        // The search goes on below a match, so nested folders of the same name are both found. If
        // "A" holds "B" and that holds another "A", walking the outer one lists all three, and the
        // inner match is then skipped because its id has been seen.
        if (folder.value("name", "") == name) found.push_back(&folder);
        matching(listOf(folder, "folders"), name, found);
    }
}

Json listFolders(const FixtureLibrary& library, const std::string& only) {
    Json listed = Json::array();
    std::set<std::string> seen;
    for (const auto& account : library.accounts()) {
        const auto& folders = listOf(account, "folders");
        // Pointers are enough here, because the library outlives the walk and its JSON does not
        // change.
        std::vector<const Json*> tops;
        if (only.empty()) {
            for (const auto& folder : folders)
                tops.push_back(&folder);
        } else {
            matching(folders, only, tops);
        }
        for (const Json* top : tops)
            walk(*top, std::nullopt, account, seen, listed);
    }
    return listed;
}

Json wholeNotes(const Json& folder) {
    Json listed = Json::array();
    const bool bulk = !folder.value("bulkTextFails", false);
    for (const auto& note : listOf(folder, "notes")) {
        Json object = head(note);
        // A locked note goes through textOf even in bulk, so its text is empty unless it is open.
        // An unlocked note has the same text by either route.
        auto [body, plaintext] = bulk && !note.value("locked", false)
                                     ? std::pair{note.value("body", ""), note.value("plaintext", "")}
                                     : textOf(note);
        object["body"] = body;
        object["plaintext"] = plaintext;
        listed.push_back(std::move(object));
    }
    return listed;
}

Json bodies(const Json& folder, const std::string& joined) {
    std::set<std::string> wanted;
    // Splits at commas and drops empty pieces. For "a,,b" the start moves 0, 2, 3 and then 5,
    // which is past the size of 4, leaving "a" and "b". Replacing npos with the size matters,
    // since npos + 1 would wrap to 0 and restart the loop.
    for (std::size_t start = 0; start <= joined.size();) {
        auto comma = joined.find(',', start);
        if (comma == std::string::npos) comma = joined.size();
        if (comma > start) wanted.insert(joined.substr(start, comma - start));
        start = comma + 1;
    }
    Json listed = Json::array();
    // Going through the folder's notes gives the answer in folder order, whatever order was asked
    // for. Repeated ids count once, and ids not directly in this folder are left out without an
    // error.
    for (const auto& note : listOf(folder, "notes")) {
        if (!wanted.contains(note.value("id", ""))) continue;
        auto [body, plaintext] = textOf(note);
        listed.push_back({{"id", note.at("id")}, {"body", body}, {"plaintext", plaintext}});
    }
    return listed;
}

std::set<std::string> unsavedNames() {
    std::set<std::string> names;
    auto value = environment("NOTES_WALK_UNSAVED");
    if (!value) return names;
    // Splits like the loop in bodies, but at bars, so an attachment name may contain commas. An
    // empty value gives no names.
    for (std::size_t start = 0; start <= value->size();) {
        auto bar = value->find('|', start);
        if (bar == std::string::npos) bar = value->size();
        if (bar > start) names.insert(value->substr(start, bar - start));
        start = bar + 1;
    }
    return names;
}

// Gives one entry per attachment in the note's order, null where nothing was saved, so the caller
// can match the results by position.
Json save(const FixtureLibrary& library, const Json& note, const std::string& target) {
    const auto unsaved = unsavedNames();
    Json saved = Json::array();
    std::size_t index = 0;
    for (const auto& attachment : listOf(note, "attachments")) {
        // The index advances for skipped attachments too, so a file is named after its position:
        // with the second of three refused, the answer is target/0, null, target/2.
        const std::string path = target + "/" + std::to_string(index++);
        // Checked first, so a given answer wins over "refuse" and over the unsaved names.
        if (attachment.contains("answerPath")) {
            saved.push_back(attachment["answerPath"]);
            continue;
        }
        std::error_code error;
        // With an error code, copy_file returns false where it would otherwise throw. A missing
        // source, a missing target folder or a file already at the path therefore gives null for
        // this attachment only, and the loop goes on.
        if (attachment.value("refuse", false) || unsaved.contains(attachment.value("name", "")) ||
            !fs::copy_file(library.folder() / attachment.value("file", ""), path, error)) {
            saved.push_back(nullptr);
            continue;
        }
        saved.push_back(path);
    }
    return saved;
}

Json answer(const FixtureLibrary& library, const std::vector<std::string>& arguments) {
    const std::string command = argument(arguments, 0);
    if (command == "folders") return listFolders(library, argument(arguments, 1));
    if (command == "heads") {
        Json listed = Json::array();
        for (const auto& note : listOf(library.folderByID(argument(arguments, 1)), "notes"))
            listed.push_back(head(note));
        return listed;
    }
    if (command == "notes") return wholeNotes(library.folderByID(argument(arguments, 1)));
    if (command == "bodies") return bodies(library.folderByID(argument(arguments, 1)), argument(arguments, 2));
    if (command == "save") return save(library, library.noteByID(argument(arguments, 1)), argument(arguments, 2));
    if (command == "ids") {
        Json ids = Json::array();
        for (const auto& note : listOf(library.folderByID(argument(arguments, 1)), "notes"))
            ids.push_back(note.at("id"));
        return ids;
    }
    // Like an unknown id, this reaches the catch in main and becomes exit status 1.
    throw std::runtime_error("unknown command " + command);
}

// Acts on TAVO_OSASCRIPT_FAULT; gives the exit status, or none to answer.
std::optional<int> fault(const std::string& command) {
    auto which = environment("TAVO_OSASCRIPT_FAULT");
    if (!which || which->empty()) return std::nullopt;
    if (auto only = environment("TAVO_OSASCRIPT_FAULT_COMMAND"); only && *only != command) return std::nullopt;
    if (*which == "refuse") {
        std::cerr << "read.js: execution error: Error: Error: Not authorized to send Apple events to Notes. (-1743)\n";
        return 1;
    }
    // Ends with status 0, so only reading the output can show that the run went wrong.
    if (*which == "not-json") {
        std::cout << "this is not json";
        return 0;
    }
    if (which->starts_with("status:")) {
        std::cerr << "  read.js: execution error: Notes got an error: AppleEvent timed out. (-1712)  \n";
        // The prefix has seven characters, so "status:3" leaves "3" and the run exits with 3.
        return std::stoi(which->substr(7));
    }
    if (which->starts_with("answer:")) {
        std::cout << which->substr(7) << '\n';
        return 0;
    }
    if (*which == "hang") {
        // pause returns once a signal handler has run, so the loop waits again; the process lasts
        // until a signal ends it.
        for (;;)
            ::pause();
    }
    // A misspelled fault fails with its own status, so a test cannot mistake it for a normal
    // answer.
    std::cerr << "unknown fault " << *which << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> all(argv + 1, argv + argc);
    if (all.size() < 3 || all[0] != "-l" || all[1] != "JavaScript") {
        std::cerr << "usage: osascript -l JavaScript <script> [arguments...]\n";
        return 1;
    }
    const fs::path script = all[2];
    if (!fs::is_regular_file(script)) {
        std::cerr << "osascript: " << script.string() << ": No such file or directory\n";
        return 1;
    }
    const std::vector<std::string> arguments(all.begin() + 3, all.end());
    // Recorded before the fault is acted on, so refused and hanging runs leave a line too.
    recordCall(script, arguments);
    // Comes before the library is opened, so a fault works without a fixture.
    if (auto status = fault(argument(arguments, 0))) return *status;
    try {
        auto library = environment("TAVO_OSASCRIPT_LIBRARY");
        if (!library) throw std::runtime_error("TAVO_OSASCRIPT_LIBRARY is not set");
        // The answer is built in full before it is printed, so a failure leaves standard output
        // empty and reports on standard error alone.
        std::cout << answer(FixtureLibrary(*library), arguments).dump() << '\n';
        return 0;
    } catch (const std::exception& error) {
        std::cerr << script.filename().string() << ": execution error: Error: " << error.what() << '\n';
        return 1;
    }
}
