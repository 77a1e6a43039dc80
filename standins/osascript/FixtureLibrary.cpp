/*
 * Loads library.json once and answers id lookups over the nested JSON it holds. A lookup takes the
 * accounts in order and searches each folder tree depth first, so the first match wins when an id
 * occurs twice. Absent lists read as empty, and an id found nowhere ends in an exception. The
 * references handed out point into the loaded tree and live only as long as the library object.
 */
#include "standins/osascript/FixtureLibrary.h"

#include <fstream>
#include <stdexcept>

namespace StandInOsascript {

namespace {

using Json = nlohmann::json;

const Json* findFolder(const Json& folders, const std::string& id) {
    for (const auto& folder : folders) {
        if (folder.value("id", "") == id) return &folder;
        if (const Json* inner = findFolder(listOf(folder, "folders"), id)) return inner;
    }
    return nullptr;
}

const Json* findNote(const Json& folders, const std::string& id) {
    for (const auto& folder : folders) {
        for (const auto& note : listOf(folder, "notes"))
            if (note.value("id", "") == id) return &note;
        if (const Json* inner = findNote(listOf(folder, "folders"), id)) return inner;
    }
    return nullptr;
}

}  // namespace

const Json& listOf(const Json& object, const char* key) {
    // Static, so the returned reference stays valid when the key is missing or holds no array.
    static const Json empty = Json::array();
    auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : empty;
}

FixtureLibrary::FixtureLibrary(const std::filesystem::path& folder) : folder_(folder) {
    std::ifstream file(folder / "library.json");
    if (!file) throw std::runtime_error("no library.json in " + folder.string());
    accounts_ = Json::parse(file).at("accounts");
}

const Json& FixtureLibrary::folderByID(const std::string& id) const {
    for (const auto& account : accounts_)
        if (const Json* found = findFolder(listOf(account, "folders"), id)) return *found;
    throw std::runtime_error("Can't get object.");
}

const Json& FixtureLibrary::noteByID(const std::string& id) const {
    for (const auto& account : accounts_)
        if (const Json* found = findNote(listOf(account, "folders"), id)) return *found;
    throw std::runtime_error("Can't get object.");
}

}  // namespace StandInOsascript
