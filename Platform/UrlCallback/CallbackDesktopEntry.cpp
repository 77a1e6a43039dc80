#include "Platform/UrlCallback/CallbackDesktopEntry.h"

#include "Platform/Desktop/DesktopEntryExec.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Process/RunProcess.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Platform {

namespace CallbackDesktopEntry {

namespace {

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

// A path of these characters needs no quoting in an Exec line. It is
// written bare: xdg-open reads an entry's program as its first word, quotes
// and all, and finds a quoted one nowhere.
bool needsNoQuoting(const std::string& path) {
    return !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._+-,:@=").find(c) != std::string_view::npos;
    });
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

std::string text(const std::filesystem::path& forwarder) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=tavo helper sign-in\n"
           "Exec=" +
           (needsNoQuoting(forwarder.string()) ? forwarder.string() : DesktopEntryExec::program(forwarder.string())) +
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
