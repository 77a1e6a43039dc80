#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The two texts that carry a new grant's secret to an outside assistant: a
// command line for Claude Code and an entry for an "mcpServers" object. They
// are shown once and only ever copied, never run or written anywhere.
namespace tavo_helper {

// The path of the MCP server program `tavo-mcp`, which lies beside the
// helper's executable.
std::string mcpServerPath();
// The same, for the executable at `executable`; with none (this program's
// own path cannot be read), beside the current folder.
std::string mcpServerPath(const std::optional<std::filesystem::path>& executable);

// "claude mcp add tavo -s user -e TAVO_GRANT=<secret> -- '<path>'": the path
// always, and the secret whenever it holds anything the shell could read as
// syntax, stand in single quotes, so bash gives back both exactly.
std::string setUpCommand(const std::string& secret, const std::string& path);

// The four-line member "tavo": {...} with the path under "command" and the
// secret under "env"/"TAVO_GRANT", both fully escaped as JSON strings.
std::string setUpEntry(const std::string& secret, const std::string& path);

}  // namespace tavo_helper
