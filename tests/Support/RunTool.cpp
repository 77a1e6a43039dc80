/*
 * Finds programs on the search path and runs them directly, without a shell. The runners build on
 * one another: runTool resolves the program and collects its result, while the other two turn that
 * result into an exception or a bool.
 */
#include "tests/Support/RunTool.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace TestSupport {

std::filesystem::path findTool(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    // Without PATH, the C library's own default search path.
    std::string searched;
    if (const char* path = std::getenv("PATH")) {
        searched = path;
    } else {
        // The first confstr call only asks for the size, which counts the terminating NUL; 0 means
        // there is no value.
        searched.resize(::confstr(_CS_PATH, nullptr, 0));
        if (!searched.empty()) ::confstr(_CS_PATH, searched.data(), searched.size());
        if (!searched.empty()) searched.pop_back();  // the terminating NUL
    }
    std::string_view folders = searched;
    while (true) {
        const auto end = folders.find(':');
        const auto folder = folders.substr(0, end);
        // An empty entry, as in "/bin::/usr/bin", means the current directory.
        const auto candidate = std::filesystem::path(folder.empty() ? "." : std::string(folder)) / name;
        // Directories can pass the X_OK test too, since there it means searchable, so they are
        // ruled out separately.
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
        // No further colon means the entry just tried was the last one.
        if (end == std::string_view::npos) break;
        folders.remove_prefix(end + 1);
    }
    throw std::runtime_error("no " + name + " on PATH");
}

Platform::ProcessResult runTool(const std::vector<std::string>& command, std::string_view input) {
    if (command.empty()) throw std::invalid_argument("no program to run");
    Platform::LaunchOptions options;
    options.executable = findTool(command.front());
    options.arguments.assign(command.begin() + 1, command.end());
    return Platform::runProcess(options, input);
}

std::string runToolOrThrow(const std::vector<std::string>& command, std::string_view input) {
    auto result = runTool(command, input);
    if (!result.status.succeeded()) {
        std::string line;
        for (const auto& word : command)
            line += (line.empty() ? "" : " ") + word;
        throw std::runtime_error(line + " failed (" + (result.status.signalled ? "signal " : "exit ") +
                                 std::to_string(result.status.code) + "): " + result.errors);
    }
    // A member of a local is not moved implicitly on return, so the move avoids copying the
    // output.
    return std::move(result.output);
}

bool toolSucceeds(const std::vector<std::string>& command, std::string_view input) {
    try {
        return runTool(command, input).status.succeeded();
    } catch (const std::exception&) {
        // A program that cannot be found counts as not succeeding, so callers can probe for
        // optional tools.
        return false;
    }
}

}  // namespace TestSupport
