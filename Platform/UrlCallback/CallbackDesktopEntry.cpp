#include "Platform/UrlCallback/CallbackDesktopEntry.h"

#include "Platform/Desktop/DesktopEntryExec.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Process/RunProcess.h"

#include <unistd.h>

#include <optional>
#include <sstream>
#include <system_error>

namespace Platform {

namespace CallbackDesktopEntry {

namespace {

// The entry is a few lines; a larger file there is not ours.
constexpr std::size_t largestEntry = std::size_t{1} << 16;
// A person's list of default applications is far smaller.
constexpr std::size_t largestList = std::size_t{1} << 22;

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
    throw HandlerUnavailable(name + " is not installed");
}

// xdg-mime with `arguments`, ended with all it started once `limit` has
// passed: timeout(1) runs it in a process group of its own, so a program it
// started that hangs goes too and its output ends.
void xdgMime(const std::map<std::string, std::string>& environment, std::vector<std::string> arguments,
             std::chrono::seconds limit) {
    const auto program = findProgram(environment, "xdg-mime");
    LaunchOptions options{findProgram(environment, "timeout"),
                          {"--kill-after=1", std::to_string(limit.count()), program.string()},
                          {},
                          {}};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    for (const auto& [name, value] : environment)
        options.environment.emplace_back(name, value);
    const auto result = runProcess(options);
    // timeout's own statuses: the limit passed, and it then had to kill.
    if (result.status.code == 124 || result.status.code == 137 || result.status.signalled)
        throw HandlerUnavailable("xdg-mime did not answer within " + std::to_string(limit.count()) + " seconds");
    if (!result.status.succeeded())
        throw HandlerUnavailable("xdg-mime did not make tavo helper the handler: " + result.errors);
}

// Whether the person's mimeapps.list (a link the person keeps among their
// dotfiles is followed) makes this entry the scheme's default: the list
// GLib's desktops and xdg-mime both read first.
bool defaultIsOurs(const std::map<std::string, std::string>& environment) {
    std::filesystem::path config;
    if (auto set = variable(environment, "XDG_CONFIG_HOME"); set && std::filesystem::path(*set).is_absolute())
        config = *set;
    else if (auto home = variable(environment, "HOME"))
        config = std::filesystem::path(*home) / ".config";
    else
        return false;
    const auto list = readWholeFile(config / "mimeapps.list", FollowLinks::yes, largestList);
    if (!list) return false;
    std::stringstream lines(*list);
    bool defaults = false;
    const std::string key = std::string(mimeType) + "=";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[")) defaults = line == "[Default Applications]";
        if (defaults && line.starts_with(key))
            return line.substr(key.size()).starts_with(std::string(fileName) + ";") ||
                   line.substr(key.size()) == fileName;
    }
    return false;
}

// `link` made a symbolic link to `target` in one step, unless it is one.
void linkTo(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::error_code error;
    if (std::filesystem::read_symlink(link, error) == target && !error) return;
    std::filesystem::create_directories(link.parent_path());
    const auto fresh = link.parent_path() / ("." + link.filename().string() + ".new");
    std::filesystem::remove(fresh, error);
    std::filesystem::create_symlink(target, fresh);
    std::filesystem::rename(fresh, link);
}

}  // namespace

std::filesystem::path forwarder() {
    // An install carries the forwarder beside the helper, wherever it was moved.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / forwarderName;
        if (std::filesystem::is_regular_file(beside, error)) return beside;
    }
    return TAVO_URL_FORWARDER;
}

std::string text(const std::filesystem::path& program) {
    const auto bare = DesktopEntryExec::bareProgram(program.string());
    if (!bare) throw UnwritableExecArgument("the desktop cannot start a program from this path: " + program.string());
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=tavo helper sign-in\n"
           "Exec=" +
           *bare +
           " %u\n"
           "MimeType=" +
           std::string(mimeType) +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

std::vector<std::string> command(const std::string& entryText, const std::string& address) {
    return DesktopEntryExec::command(entryText, address);
}

std::filesystem::path dataHome(const std::map<std::string, std::string>& environment) {
    if (auto set = variable(environment, "XDG_DATA_HOME")) return *set;
    if (auto home = variable(environment, "HOME")) return std::filesystem::path(*home) / ".local" / "share";
    throw HandlerUnavailable("neither XDG_DATA_HOME nor HOME is set");
}

std::filesystem::path forwarderLink(const std::map<std::string, std::string>& environment) {
    return dataHome(environment) / "tavo-helper" / forwarderName;
}

std::filesystem::path install(const std::map<std::string, std::string>& environment,
                              const std::filesystem::path& forwarder, std::chrono::seconds limit) {
    const auto data = dataHome(environment);
    // An entry running nothing would leave a browser's answer nowhere.
    if (::access(forwarder.c_str(), X_OK) != 0 || !std::filesystem::is_regular_file(forwarder))
        throw HandlerUnavailable("the sign-in forwarder cannot be run: " + forwarder.string());
    std::filesystem::path program = forwarder;
    if (!DesktopEntryExec::bareProgram(forwarder.string())) {
        // Not from its own folder: a blank, "%" or a backslash there. The
        // link has a name of our own, in a folder that is usually plain.
        program = forwarderLink(environment);
        if (!DesktopEntryExec::bareProgram(program.string()))
            throw HandlerUnavailable("the desktop cannot start the sign-in forwarder from " + forwarder.string() +
                                     " nor from " + program.string());
        linkTo(program, forwarder);
    }

    const auto folder = data / "applications";
    const auto entry = folder / fileName;
    const auto wanted = text(program);
    if (readWholeFile(entry, FollowLinks::no, largestEntry) != wanted) {
        std::filesystem::create_directories(folder);
        replaceFileAtomically(entry, wanted,
                              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    }

    // xdg-mime rewrites mimeapps.list (a link the person keeps among their
    // dotfiles becomes a plain file) and is slow: only when the default is
    // another's. Its own answer to "query default" will not do: without a
    // default it names any entry that lists the scheme, which GLib does not.
    if (!defaultIsOurs(environment)) xdgMime(environment, {"default", fileName, mimeType}, limit);
    return entry;
}

}  // namespace CallbackDesktopEntry

}  // namespace Platform
