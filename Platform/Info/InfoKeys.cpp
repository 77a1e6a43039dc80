/*
 * Loads the build's settings from a JSON file found next to the program. Unreadable or unsuitable
 * content is logged and gives an empty object, so callers just find their keys absent.
 */
#include "Platform/Info/InfoKeys.h"

#include "Platform/Files/WholeFile.h"
#include "Platform/Log/Log.h"

#include <nlohmann/json.hpp>

namespace Platform {

nlohmann::json InfoKeys::read(const std::filesystem::path& file) {
    const auto text = readWholeFile(file, FollowLinks::no, InfoKeys::largestFile);
    if (!text) {
        log(LogLevel::error, "info: cannot read " + file.string());
        return nlohmann::json::object();
    }
    // With exceptions off, bad syntax yields a discarded value, which also fails the object check
    // below.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) {
        log(LogLevel::error, "info: " + file.string() + " is not a JSON object");
        return nlohmann::json::object();
    }
    return parsed;
}

nlohmann::json InfoKeys::besideExecutable() {
    std::error_code error;
    // The link names the program file itself, so the working directory does not matter.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        log(LogLevel::error, "info: cannot find the running executable: " + error.message());
        return nlohmann::json::object();
    }
    return read(self.parent_path() / fileName);
}

}  // namespace Platform
