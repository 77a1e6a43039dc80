#include "Platform/UrlCallback/CallbackDesktopEntry.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/Process/RunProcess.h"

#include <sstream>
#include <stdexcept>
#include <system_error>

namespace Platform {

namespace CallbackDesktopEntry {

namespace {

// One Exec argument in double quotes: the desktop-entry format escapes
// " ` $ \ inside them and writes a literal % as %%; then the value's own
// string escape doubles every backslash (so one backslash takes four).
std::string quotedArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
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

// The value's string-level escapes (\s \n \t \r \\) undone.
std::string unescapedValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::optional<std::string> variable(const std::map<std::string, std::string>& environment, const std::string& name) {
    auto found = environment.find(name);
    if (found == environment.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

std::filesystem::path findProgram(const std::map<std::string, std::string>& environment, const std::string& name) {
    std::stringstream folders(variable(environment, "PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        std::error_code ignored;
        const auto candidate = std::filesystem::path(folder) / name;
        if (std::filesystem::is_regular_file(candidate, ignored)) return candidate;
    }
    throw std::runtime_error(name + " is not installed");
}

}  // namespace

std::filesystem::path forwarder() { return TAVO_URL_FORWARDER; }

std::string text(const std::filesystem::path& forwarder) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=tavo helper sign-in\n"
           "Exec=" +
           quotedArgument(forwarder.string()) +
           " %u\n"
           "MimeType=" +
           std::string(mimeType) +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

std::vector<std::string> command(const std::string& entryText, const std::string& address) {
    std::stringstream lines(entryText);
    std::string exec;
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Exec=")) exec = unescapedValue(line.substr(5));
    if (exec.empty()) throw std::runtime_error("the desktop entry has no Exec line");

    std::vector<std::string> arguments;
    std::string current;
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

    std::vector<std::string> result;
    for (const auto& argument : arguments) {
        if (argument == "%u" || argument == "%U") {
            result.push_back(address);
            continue;
        }
        std::string expanded;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
            expanded += argument[i];
        }
        result.push_back(expanded);
    }
    return result;
}

std::filesystem::path install(const std::map<std::string, std::string>& environment,
                              const std::filesystem::path& forwarder) {
    std::filesystem::path dataHome;
    if (auto set = variable(environment, "XDG_DATA_HOME"))
        dataHome = *set;
    else if (auto home = variable(environment, "HOME"))
        dataHome = std::filesystem::path(*home) / ".local" / "share";
    else
        throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set");
    const auto folder = dataHome / "applications";
    std::filesystem::create_directories(folder);
    const auto entry = folder / fileName;
    replaceFileAtomically(entry, text(forwarder),
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                              std::filesystem::perms::group_read | std::filesystem::perms::others_read);

    LaunchOptions options{findProgram(environment, "xdg-mime"), {"default", fileName, mimeType}, {}, {}};
    for (const auto& [name, value] : environment)
        options.environment.emplace_back(name, value);
    const auto result = runProcess(options);
    if (!result.status.succeeded())
        throw std::runtime_error("xdg-mime did not make tavo helper the handler: " + result.errors);
    return entry;
}

}  // namespace CallbackDesktopEntry

}  // namespace Platform
