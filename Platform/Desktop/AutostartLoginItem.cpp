#include "Platform/Desktop/AutostartLoginItem.h"

#include "Platform/Desktop/DesktopEntryExec.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/Files/WholeFile.h"
#include "Platform/Log/Log.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace Platform {

namespace {

// Earlier versions marked a start at login with a variable through env.
constexpr const char* earlierLoginVariable = "TAVO_HELPER_AT_LOGIN=1";

// A desktop entry is a few lines; a larger file is no entry of ours.
constexpr std::size_t largestEntry = std::size_t{1} << 20;

// How an entry starts the helper so that systemd's autostart generator (how
// GNOME and Plasma sessions under systemd start autostart entries) writes a
// unit that systemd loads and that runs it.
enum class LoginStart {
    // The path as the program: systemd refuses a program name holding a
    // quote or a control character, and reads "%" in it as a specifier.
    direct,
    // Through env(1), the path as its argument, which systemd quotes and
    // escapes right. env reads an argument holding "=" as a variable.
    throughEnv,
    // No entry starts it there: systemd reads a backslash as one escape more
    // than the format has, and keeps the backslash the format demands before
    // "$" and "`" inside quotes.
    none,
};

LoginStart loginStart(const std::string& path) {
    if (path.find_first_of("\\$`") != std::string::npos) return LoginStart::none;
    const bool plainName = std::none_of(path.begin(), path.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '"' || c == '\'' || c == '%';
    });
    if (plainName) return LoginStart::direct;
    if (path.find('=') == std::string::npos) return LoginStart::throughEnv;
    return LoginStart::none;
}

// Why a path gets no entry, in a sentence.
std::string refusal(const std::string& path) {
    if (path.find('\\') != std::string::npos)
        return "a desktop entry started at login cannot hold a backslash: systemd reads it differently";
    if (path.find_first_of("$`") != std::string::npos)
        return "systemd cannot start a program at login whose path holds \"$\" or \"`\": it keeps the backslash a "
               "desktop entry needs before them";
    return "systemd cannot start a program at login whose path holds \"=\" with a quote, a control character or "
           "\"%\"";
}

// Whether the entry's command starts `executable` as systemd can, in this
// version's form or an earlier one's; an entry that runs anything else, or
// that systemd would not load or run, does not open the helper at login.
bool startsExecutable(const std::string& entryText, const std::filesystem::path& executable) {
    std::vector<std::string> command;
    try {
        command = DesktopEntryExec::command(entryText);
    } catch (const std::exception& error) {
        log(LogLevel::error, std::string("login item: the autostart entry is unreadable: ") + error.what());
        return false;
    }
    const auto& path = executable.string();
    const auto start = loginStart(path);
    if (start == LoginStart::none || command.empty()) return false;
    if (command[0] == path) return start == LoginStart::direct;
    // Through env, in this version's form or with the variable earlier
    // versions marked a start at login with.
    if (command[0] != "env" || path.find('=') != std::string::npos) return false;
    const std::size_t at = command.size() >= 3 && command[1] == earlierLoginVariable ? 2 : 1;
    return command.size() > at && command[at] == path;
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
    if (loginStart(executable_.string()) == LoginStart::none) return LoginItemStatus::notRegistered;
    // The entry may be a link the person made to a desktop file of their own.
    const auto text = readWholeFile(entry(), FollowLinks::yes, largestEntry);
    if (!text) return LoginItemStatus::notRegistered;
    std::stringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return LoginItemStatus::notRegistered;
    }
    return startsExecutable(*text, executable_) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

void AutostartLoginItem::registerItem() {
    // Quoted before anything is made: a path no entry can hold is refused.
    const auto& path = executable_.string();
    const auto start = loginStart(path);
    if (start == LoginStart::none) throw UnwritableExecArgument(refusal(path));
    const std::string exec =
        (start == LoginStart::throughEnv ? "env " : "") + DesktopEntryExec::quotedArgument(path) + " " + loginArgument;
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
