#pragma once

#include "Platform/Files/UniqueFd.h"
#include "Platform/Process/LaunchOptions.h"

#include <sys/types.h>

namespace Platform::detail {

// Pipes for the child's standard streams; an absent one is inherited.
struct ChildPipes {
    UniqueFd input;   // the parent's writing end of the child's stdin
    UniqueFd output;  // the parent's reading end of the child's stdout
    UniqueFd errors;  // the parent's reading end of the child's stderr
};

// Where the child's stderr goes: our own stderr, or a pipe the caller reads.
enum class ChildErrors { inherited, piped };

// posix_spawn with close-on-exec pipes, SIGPIPE ignored in this process and
// back to its default in the child. Throws std::system_error; then nothing
// is left open and no child runs.
pid_t spawnChild(const LaunchOptions& options, ChildErrors errors, ChildPipes& pipes);

// waitpid until the child has ended.
ExitStatus reapChild(pid_t pid);

}  // namespace Platform::detail
