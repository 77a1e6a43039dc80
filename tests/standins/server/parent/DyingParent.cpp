// dying-parent PROGRAM [ARGUMENTS...]: starts PROGRAM with this process's
// standard input and error, its standard output going to standard error too,
// writes PROGRAM's pid as one line on standard output and waits to be killed.
// The lifetime tests kill it to play a test that crashed.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    const int failed = posix_spawn(&child, argv[1], &actions, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return 1;
    std::printf("%d\n", static_cast<int>(child));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
