#include "Platform/Desktop/AutostartLoginItem.h"

#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Files/AtomicFile.h"

#include <fstream>

namespace Platform {

namespace {

// A desktop entry's Exec value quotes arguments that hold spaces or the
// characters the desktop-entry format reserves.
std::string quotedExec(const std::string& path) {
    if (path.find_first_of(" \t\"'\\$`") == std::string::npos) return path;
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable,
                                       std::string name)
    : folder_(std::move(autostartFolder)), executable_(std::move(executable)), name_(std::move(name)) {}

std::filesystem::path AutostartLoginItem::defaultFolder(const std::map<std::string, std::string>& environment) {
    auto config = environment.find("XDG_CONFIG_HOME");
    if (config != environment.end() && std::filesystem::path(config->second).is_absolute())
        return std::filesystem::path(config->second) / "autostart";
    return homeFolder(environment) / ".config" / "autostart";
}

LoginItemStatus AutostartLoginItem::status() {
    std::error_code error;
    if (!std::filesystem::exists(executable_, error)) return LoginItemStatus::notFound;
    std::ifstream in(entry());
    if (!in) return LoginItemStatus::notRegistered;
    for (std::string line; std::getline(in, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return LoginItemStatus::notRegistered;
    }
    return LoginItemStatus::enabled;
}

void AutostartLoginItem::registerItem() {
    std::filesystem::create_directories(folder_);
    // The helper reads no arguments; the variable tells it that the session
    // started it at login.
    const std::string contents =
        "[Desktop Entry]\nType=Application\nName=tavo helper\nExec=env TAVO_HELPER_AT_LOGIN=1 " +
        quotedExec(executable_.string()) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    replaceFileAtomically(entry(), contents);
}

void AutostartLoginItem::unregisterItem() {
    std::error_code error;
    std::filesystem::remove(entry(), error);
    if (error) throw std::filesystem::filesystem_error("cannot remove the login item", entry(), error);
}

}  // namespace Platform
