#include "Platform/Desktop/AutostartLoginItem.h"

#include "Platform/Desktop/DesktopEntryExec.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Log/Log.h"

#include <sstream>
#include <vector>

namespace Platform {

namespace {

// Earlier versions marked a start at login with a variable through env.
constexpr const char* earlierLoginVariable = "TAVO_HELPER_AT_LOGIN=1";

// Whether the entry's command starts `executable`, in this version's form
// or an earlier one's; an entry that runs anything else does not open the
// helper at login.
bool startsExecutable(const std::string& entryText, const std::filesystem::path& executable) {
    std::vector<std::string> command;
    try {
        command = DesktopEntryExec::command(entryText);
    } catch (const std::exception& error) {
        log(LogLevel::error, std::string("login item: the autostart entry is unreadable: ") + error.what());
        return false;
    }
    // env reads a path holding "=" as a variable: such an entry runs nothing.
    if (command.size() >= 3 && command[0] == "env" && command[1] == earlierLoginVariable)
        return command[2] == executable.string() && command[2].find('=') == std::string::npos;
    if (command.size() >= 4 && command[0] == "sh" && command[1] == "-c" && command[2] == DesktopEntryExec::throughShell)
        return command[3] == executable.string();
    return !command.empty() && command[0] == executable.string();
}

// systemd's autostart generator reads a backslash in the program's path
// wrongly however it is quoted (GLib's desktops read it right).
bool startsEverywhere(const std::filesystem::path& executable) {
    return executable.native().find('\\') == std::string::npos;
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
    if (!startsEverywhere(executable_)) return LoginItemStatus::notRegistered;
    // The entry may be a link the person made to a desktop file of their own.
    const auto text = readWholeFile(entry(), FollowLinks::yes);
    if (!text) return LoginItemStatus::notRegistered;
    std::stringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return LoginItemStatus::notRegistered;
    }
    return startsExecutable(*text, executable_) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

void AutostartLoginItem::registerItem() {
    // Quoted before anything is made: a path no entry can hold is refused.
    if (!startsEverywhere(executable_))
        throw UnwritableExecArgument("a desktop entry started at login cannot hold a backslash");
    const std::string exec = DesktopEntryExec::program(executable_.string()) + " " + loginArgument;
    std::filesystem::create_directories(folder_);
    const std::string contents = "[Desktop Entry]\nType=Application\nName=tavo helper\nExec=" + exec +
                                 "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    replaceFileAtomically(entry(), contents);
}

void AutostartLoginItem::unregisterItem() {
    std::error_code error;
    std::filesystem::remove(entry(), error);
    if (error) throw std::filesystem::filesystem_error("cannot remove the login item", entry(), error);
}

}  // namespace Platform
