#include "tavo_helper/Agents/SetUpTexts.h"

#include <algorithm>
#include <cstdio>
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

// The inside of a JSON string. Bytes from 0x80 up pass unchanged, so UTF-8
// stays as it is and a path that is not UTF-8 is shown rather than refused.
std::string jsonEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\b':
                escaped += "\\b";
                break;
            case '\f':
                escaped += "\\f";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[7];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                    escaped += code;
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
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
    return "\"tavo\": {\n  \"command\": \"" + jsonEscaped(path) + "\",\n  \"env\": { \"TAVO_GRANT\": \"" +
           jsonEscaped(secret) + "\" }\n}";
}

}  // namespace tavo_helper
