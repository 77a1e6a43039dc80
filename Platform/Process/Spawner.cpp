/*
 * Starts a child with posix_spawn on new pipes and later collects how it ended. spawnChild
 * describes the child's descriptors, signals, arguments and environment, and hands over the
 * parent's pipe ends only once the start has succeeded. A failing step throws, and the RAII
 * holders undo the earlier ones. reapChild then belongs to each returned pid once, since an ended
 * child stays a zombie until it is waited for.
 */
#include "Platform/Process/Spawner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

extern char** environ;

namespace Platform::detail {

namespace {

void ignoreBrokenPipes() {
    // A child that ends while we write must give EPIPE, not end us.
    static std::once_flag once;
    // The setting holds for the whole process, and an ignored signal stays ignored across exec, so
    // spawnChild has to restore SIGPIPE in the child.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::pair<UniqueFd, UniqueFd> makePipe() {
    int fds[2];
    // O_CLOEXEC is set as the pipe is made, so a child that another thread starts at the same
    // moment cannot inherit an end and hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The posix_spawn functions return their error number instead of setting errno, so `result` itself
// goes into the exception.
void check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}

// RAII for the spawn attribute objects.
struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { check(posix_spawn_file_actions_init(&value), "posix_spawn_file_actions_init"); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};
struct Attributes {
    posix_spawnattr_t value;
    Attributes() { check(posix_spawnattr_init(&value), "posix_spawnattr_init"); }
    ~Attributes() { posix_spawnattr_destroy(&value); }
};

}  // namespace

pid_t spawnChild(const LaunchOptions& options, ChildErrors errors, ChildPipes& pipes) {
    ignoreBrokenPipes();
    auto [inputRead, inputWrite] = makePipe();
    auto [outputRead, outputWrite] = makePipe();
    UniqueFd errorsRead, errorsWrite;
    if (errors == ChildErrors::piped) std::tie(errorsRead, errorsWrite) = makePipe();

    FileActions actions;
    // dup2 clears close-on-exec on the target; every other pipe end closes
    // in the child because it was made close-on-exec.
    check(posix_spawn_file_actions_adddup2(&actions.value, inputRead.get(), STDIN_FILENO), "adddup2");
    check(posix_spawn_file_actions_adddup2(&actions.value, outputWrite.get(), STDOUT_FILENO), "adddup2");
    if (errors == ChildErrors::piped)
        check(posix_spawn_file_actions_adddup2(&actions.value, errorsWrite.get(), STDERR_FILENO), "adddup2");
    // Nothing else of ours (or of whoever started us) reaches the child.
    check(posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1), "addclosefrom");
    if (options.workingDirectory)
        check(posix_spawn_file_actions_addchdir_np(&actions.value, options.workingDirectory->c_str()), "addchdir");

    Attributes attributes;
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attributes.value, &defaults), "setsigdefault");
    // The child would otherwise inherit the calling thread's mask, and a SIGTERM blocked here
    // would stay blocked there.
    check(posix_spawnattr_setsigmask(&attributes.value, &none), "setsigmask");
    check(posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK), "setflags");

    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(options.executable.string());
    argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once the vector is complete: growing it moves the strings, and short
    // ones keep their characters inside themselves.
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    // A parent entry is dropped when its name is overridden: with PATH=/bin here and {PATH, /opt}
    // in the options, the child gets only PATH=/opt.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (auto& [key, value] : options.environment)
            replaced = replaced || key == name;
        if (!replaced) environmentTexts.emplace_back(text);
    }
    for (auto& [key, value] : options.environment)
        environmentTexts.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    check(posix_spawn(&pid, options.executable.c_str(), &actions.value, &attributes.value, argv.data(), envp.data()),
          options.executable.c_str());
    // The child's ends stay in the locals and close on return. If the parent kept its copy of
    // outputWrite, reading the output would never reach an end.
    pipes.input = std::move(inputWrite);
    pipes.output = std::move(outputRead);
    pipes.errors = std::move(errorsRead);
    return pid;
}

ExitStatus reapChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ExitStatus result;
    result.pid = pid;
    // A child killed by SIGKILL gives signalled and code 9; one that called exit(3) gives code 3.
    if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.code = WTERMSIG(status);
    } else {
        result.code = WEXITSTATUS(status);
    }
    return result;
}

}  // namespace Platform::detail
