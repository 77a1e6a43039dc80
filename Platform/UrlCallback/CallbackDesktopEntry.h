#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Platform {

// The desktop entry that makes the desktop hand tavo-helper:// addresses to
// the forwarding program (tavo-helper-open-url), which passes each one to the
// running copy's UrlCallbackService.
namespace CallbackDesktopEntry {

inline constexpr const char* fileName = "tavo-helper-url-callback.desktop";
inline constexpr const char* mimeType = "x-scheme-handler/tavo-helper";

inline constexpr const char* forwarderName = "tavo-helper-open-url";

// The forwarding program: the one beside the running executable, else the
// one this build made.
std::filesystem::path forwarder();

// The entry's text, its Exec line running `forwarder` with the address: a
// path of plain characters bare (xdg-open reads no quotes), any other
// quoted. Throws UnwritableExecArgument for a path no entry can hold.
std::string text(const std::filesystem::path& forwarder);

// The command the desktop runs from the entry for one address.
std::vector<std::string> command(const std::string& entryText, const std::string& address);

// Writes the entry under <data home>/applications (from `environment`:
// XDG_DATA_HOME, else HOME/.local/share) and makes it the default handler of
// the scheme through xdg-mime. Gives the entry's path; throws
// std::system_error when it cannot be written and std::runtime_error when
// xdg-mime refuses.
std::filesystem::path install(const std::map<std::string, std::string>& environment,
                              const std::filesystem::path& forwarder);

}  // namespace CallbackDesktopEntry

}  // namespace Platform
