#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {

// An argument that no desktop entry can carry as it is: not UTF-8, or a
// control character that the format has no escape for.
class UnwritableExecArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The Exec key of a desktop entry, written and read by its two levels of
// quoting: the argument's own (double quotes, with \ before " ` $ \, and a
// literal % as %%), then the string value's (\\ for a backslash, \n \t \r
// for those characters), so a path holding any of them stays one argument
// of one Exec line.
namespace DesktopEntryExec {

// `text` as one quoted Exec argument, ready for the value. Throws
// UnwritableExecArgument.
std::string quotedArgument(const std::string& text);

// The start of an Exec value that runs the program at `path`, to be followed
// by its arguments: the quoted path. GLib's desktops refuse an entry whose
// program path holds "%" (they look for the file before reading %% as %),
// so such a path is handed to sh as its $0 instead, never read as script.
// Throws UnwritableExecArgument.
std::string program(const std::string& path);

// `path` as an Exec line's program written without quotes, each character
// the shell reads specially behind a backslash, so that both readers of an
// entry find the same file: GLib's (the value's escapes, then a shell's
// quoting) and xdg-open's own on desktops without an opener of their own
// (two `read`s, each taking one backslash, then `which` over the word split
// at blanks and expanded as a pattern). None when the path holds what that
// reader cannot keep: a blank, a pattern character, "%", a backslash, a
// control character, or text that is not UTF-8.
std::optional<std::string> bareProgram(const std::string& path);

// The script of that start through sh.
inline constexpr const char* throughShell = "exec \"$0\" \"$@\"";

// The command that the entry's Exec line runs, as a desktop builds it: the
// value's escapes undone, then the quoting (a backslash outside quotes
// keeps the character after it); %% read as %, and the field
// codes %u %U %f %F replaced by `file` (dropped without one). The last Exec
// line counts, as it does for the desktop. Throws std::runtime_error when
// the entry has no Exec line or an open quote.
std::vector<std::string> command(const std::string& entryText, const std::optional<std::string>& file = std::nullopt);

}  // namespace DesktopEntryExec

}  // namespace Platform
