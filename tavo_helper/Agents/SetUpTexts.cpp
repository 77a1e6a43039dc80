#include "tavo_helper/Agents/SetUpTexts.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace tavo_helper {

namespace {

// One word for the shell: inside single quotes nothing is special but the
// single quote itself, which closes the word, adds an escaped quote and
// opens the word again.
std::string singleQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

bool plainForShell(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// A secret of plain characters goes in as it is. A leading tilde after the
// "=" would be expanded by bash to a home folder, so it is quoted too.
std::string secretForShell(const std::string& secret) {
    const bool plain = std::all_of(secret.begin(), secret.end(), plainForShell) && !secret.starts_with('~');
    return plain ? secret : singleQuoted(secret);
}

// A JSON string through the one JSON writer: every control character, quote
// and backslash escaped; bytes that are not UTF-8 become U+FFFD, since JSON
// cannot carry them.
std::string jsonString(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string mcpServerPath() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return mcpServerPath(std::nullopt);
    return mcpServerPath(executable);
}

std::string mcpServerPath(const std::optional<std::filesystem::path>& executable) {
    std::filesystem::path folder;
    if (executable) {
        folder = executable->parent_path();
    } else {
        std::error_code error;
        folder = std::filesystem::current_path(error);
    }
    return (folder / "tavo-mcp").string();
}

std::string setUpCommand(const std::string& secret, const std::string& path) {
    return "claude mcp add tavo -s user -e TAVO_GRANT=" + secretForShell(secret) + " -- " + singleQuoted(path);
}

std::string setUpEntry(const std::string& secret, const std::string& path) {
    return "\"tavo\": {\n  \"command\": " + jsonString(path) + ",\n  \"env\": { \"TAVO_GRANT\": " + jsonString(secret) +
           " }\n}";
}

}  // namespace tavo_helper
