/*
 * Opens addresses and applications by running the desktop's own command-line tools, and finds
 * applications by looking for their desktop files in the XDG data folders. Those folders come from
 * the environment given at construction, while a new copy of the program is started from the path
 * of the running executable.
 */
#include "Platform/Desktop/XdgWorkspace.h"

#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Log/Log.h"
#include "Platform/Process/RunProcess.h"
#include "Platform/Process/Spawner.h"

#include <sstream>
#include <system_error>

namespace Platform {

namespace {

// A variable set to nothing counts as unset.
std::string valueOr(const std::map<std::string, std::string>& environment, const std::string& key,
                    const std::string& fallback) {
    auto found = environment.find(key);
    return found != environment.end() && !found->second.empty() ? found->second : fallback;
}

bool runs(const std::filesystem::path& program, std::vector<std::string> arguments) {
    auto result = runProcess(LaunchOptions{program, std::move(arguments), {}, {}});
    if (!result.status.succeeded()) log(LogLevel::error, program.filename().string() + ": " + result.errors);
    return result.status.succeeded();
}

}  // namespace

XdgWorkspace::XdgWorkspace(std::map<std::string, std::string> environment) : environment_(std::move(environment)) {}

// The person's own folder comes first and the system's follow in their listed order, so
// application() lets a personal desktop file win over a system one.
std::vector<std::filesystem::path> XdgWorkspace::dataFolders(const std::map<std::string, std::string>& environment) {
    std::vector<std::filesystem::path> folders;
    const std::string home = homeFolder(environment).string();
    folders.emplace_back(valueOr(environment, "XDG_DATA_HOME", home + "/.local/share"));
    std::stringstream dirs(valueOr(environment, "XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
    // Empty and relative parts are dropped: "/a::b" yields only /a.
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (std::filesystem::path(dir).is_absolute()) folders.emplace_back(dir);
    return folders;
}

bool XdgWorkspace::open(const std::string& address) { return runs("/usr/bin/xdg-open", {address}); }

std::optional<std::filesystem::path> XdgWorkspace::application(const std::string& id) {
    // An id is a file name; anything that could name another folder is not one.
    if (id.empty() || id.find('/') != std::string::npos || id.starts_with('.')) return std::nullopt;
    for (const auto& folder : dataFolders(environment_)) {
        auto file = folder / "applications" / (id + ".desktop");
        std::error_code error;
        // With the error code, a folder that is missing or cannot be read is passed over instead
        // of throwing.
        if (std::filesystem::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

bool XdgWorkspace::openApplication(const std::filesystem::path& desktopFile) {
    return runs("/usr/bin/gio", {"launch", desktopFile.string()});
}

void XdgWorkspace::launchNewCopy() {
    std::error_code error;
    // The link names the running executable however it was started, with no need for argv or PATH.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::system_error(error, "cannot find the running executable");
    // posix_spawn reports a failed start; the copy is left to outlive us and
    // is reaped by the system once this copy has quit.
    detail::ChildPipes pipes;
    detail::spawnChild(LaunchOptions{self, {}, {}, {}}, detail::ChildErrors::inherited, pipes);
}

}  // namespace Platform
