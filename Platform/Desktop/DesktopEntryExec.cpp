/*
 * Turns a path or other argument into text for a desktop entry's Exec line, and turns such a line
 * back into the command it runs. Writing works from the inside out: the argument is quoted first,
 * then the quoted text is escaped as a string value. Reading undoes the two in the opposite order,
 * escapes before quotes, and folds %% into % last, once the arguments are split.
 */
#include "Platform/Desktop/DesktopEntryExec.h"

#include "Platform/Text/Utf8Sequence.h"

#include <sstream>
#include <string_view>
#include <utility>

namespace Platform {

namespace DesktopEntryExec {

namespace {

// The value's string-level escapes (\s \n \t \r \\) undone.
std::string unescapedValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept. An escape outside
        // the list yields its second character, which is also how a doubled backslash becomes one.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return out;
}

// The quoting undone: arguments split at unquoted spaces.
std::vector<std::string> splitArguments(const std::string& exec) {
    std::vector<std::string> arguments;
    std::string current;
    // inArgument is kept apart from whether current is empty, so that "" still counts as an
    // argument while a run of spaces yields none.
    bool inArgument = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '\\' && i + 1 < exec.size()) {
            current += exec[++i];
            inArgument = true;
        } else if (c == '"') {
            quoted = inArgument = true;
        } else if (c == ' ') {
            if (inArgument) arguments.push_back(std::exchange(current, {}));
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) throw std::runtime_error("the desktop entry's Exec line has an open quote");
    if (inArgument) arguments.push_back(current);
    return arguments;
}

bool isFileCode(const std::string& argument) {
    return argument == "%u" || argument == "%U" || argument == "%f" || argument == "%F";
}

}  // namespace

// Quoting turns a$b into "a\$b", and the value's level then makes it "a\\$b"; command() takes it
// back through the same steps.
std::string quotedArgument(const std::string& text) {
    if (!isWellFormedUtf8(text)) throw UnwritableExecArgument("a desktop entry cannot hold text that is not utf-8");
    std::string quoted = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Newline, tab and carriage return pass here because the second loop writes them as value
        // escapes; left raw, a newline would end the Exec line.
        if ((byte < 0x20 && c != '\n' && c != '\t' && c != '\r') || byte == 0x7F)
            throw UnwritableExecArgument("a desktop entry cannot hold a control character");
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The string value's own level, over the quoted argument: every backslash
    // doubled, so an escaped backslash takes four.
    std::string value;
    for (char c : quoted) {
        if (c == '\n' || c == '\t' || c == '\r') {
            value += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            continue;
        }
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::string program(const std::string& path) {
    const auto quoted = quotedArgument(path);
    if (path.find('%') == std::string::npos) return quoted;
    // sh takes the first argument after the script as $0, so the path stays data, and arguments
    // that follow it arrive as "$@".
    return "sh -c " + quotedArgument(throughShell) + " " + quoted;
}

std::optional<std::string> bareProgram(const std::string& path) {
    if (path.empty() || !isWellFormedUtf8(path)) return std::nullopt;
    std::string value;
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Bytes from 0x80 up belong to multi-byte UTF-8 characters, already checked above, and are
        // copied unchanged.
        if (alphanumeric || byte >= 0x80 || std::string_view("/._+-,:@=").find(c) != std::string_view::npos) {
            value += c;
        } else if (std::string_view("'\"$`&;|<>()#!{}~^").find(c) != std::string_view::npos) {
            // The value's own level doubles the backslash; GLib's shell and
            // xdg-open's second read each take one.
            value += "\\\\";
            value += c;
        } else {
            return std::nullopt;
        }
    }
    return value;
}

std::vector<std::string> command(const std::string& entryText, const std::optional<std::string>& file) {
    std::stringstream lines(entryText);
    std::optional<std::string> exec;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Exec=")) exec = unescapedValue(line.substr(5));
    if (!exec || exec->empty()) throw std::runtime_error("the desktop entry has no Exec line");

    std::vector<std::string> result;
    for (const auto& argument : splitArguments(*exec)) {
        // Only an argument that is exactly a field code is replaced. A file really named %f was
        // written as %%f by quotedArgument, so it does not match here.
        if (isFileCode(argument)) {
            if (file) result.push_back(*file);
            continue;
        }
        std::string expanded;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            // Skips the first % of a pair and copies the second, so 100%% becomes 100%; a single %
            // stays.
            if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
            expanded += argument[i];
        }
        result.push_back(expanded);
    }
    return result;
}

}  // namespace DesktopEntryExec

}  // namespace Platform
