#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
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

// How long one run of xdg-mime may take before it is ended.
inline constexpr std::chrono::seconds xdgMimeLimit{5};

// The handler cannot be made for this install or this desktop: why.
class HandlerUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The forwarding program: the one beside the running executable, else the
// one this build made.
std::filesystem::path forwarder();

// The entry's text, its Exec line running `program` with the address. The
// program is written bare (DesktopEntryExec::bareProgram): xdg-open's own
// reader on desktops without an opener of their own reads no quotes. Throws
// UnwritableExecArgument for a path that cannot be written so.
std::string text(const std::filesystem::path& program);

// The command the desktop runs from the entry for one address.
std::vector<std::string> command(const std::string& entryText, const std::string& address);

// The person's data folder from `environment`: XDG_DATA_HOME, else
// HOME/.local/share. Throws HandlerUnavailable without either.
std::filesystem::path dataHome(const std::map<std::string, std::string>& environment);

// Where the entry starts a forwarder whose own path cannot be written bare:
// a link to it in <data home>/tavo-helper.
std::filesystem::path forwarderLink(const std::map<std::string, std::string>& environment);

// Makes the entry under <data home>/applications run `forwarder` (through
// forwarderLink when its path cannot be written bare), writing only what
// differs, and makes it the scheme's default through xdg-mime unless it
// already is, so a person's mimeapps.list is left alone at every start but
// the first. Each run of xdg-mime is ended after `limit`. Blocking. Gives the
// entry's path; throws HandlerUnavailable when the forwarder cannot be run,
// neither path can be written bare, or xdg-mime is missing, refuses or does not answer in time, and
// std::system_error (std::filesystem::filesystem_error) when a file cannot
// be written.
std::filesystem::path install(const std::map<std::string, std::string>& environment,
                              const std::filesystem::path& forwarder, std::chrono::seconds limit = xdgMimeLimit);

}  // namespace CallbackDesktopEntry

}  // namespace Platform
