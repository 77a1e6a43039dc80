// tavo-notes-server: the stand-in notes server on 127.0.0.1.
//
//   tavo-notes-server [--port N] [--anon-key KEY] [--log FILE] [--accounts FILE] [--parent PID]
//
// Port 0 (the default) takes a free port. The first line on standard output
// is the bound port; the log goes to standard error, or is appended to FILE.
// With --accounts the people and their live tokens are kept in FILE (read
// at the start, rewritten on each change), so a sign-in outlives a restart.
// SIGTERM or SIGINT ends it, and so does the end of the process that started
// it; with --parent, a start-up after PID has already gone ends at once.
#include "standins/server/AccountsFile.h"
#include "standins/server/CaptureWorld.h"
#include "standins/server/Procedures.h"
#include "standins/server/StandinServer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    // A test that crashes takes its stand-in with it instead of leaving it
    // serving under init.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int port = 0;
    const char* logPath = nullptr;
    std::optional<pid_t> parent;
    const char* accountsPath = nullptr;
    standins::StandinServer::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (argument == "--anon-key" && i + 1 < argc) {
            options.anonKey = argv[++i];
        } else if (argument == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else if (argument == "--parent" && i + 1 < argc) {
            parent = static_cast<pid_t>(std::atoi(argv[++i]));
        } else if (argument == "--accounts" && i + 1 < argc) {
            accountsPath = argv[++i];
        } else {
            std::cerr << "usage: tavo-notes-server [--port N] [--anon-key KEY] [--log FILE] [--accounts FILE] "
                         "[--parent PID]\n";
            return 2;
        }
    }
    // The parent may have ended before the signal was asked for.
    if (parent && ::getppid() != *parent) return 1;
    if (logPath) {
        // Standard error itself goes to the file, so every line the server
        // writes lands there before the call that wrote it answers.
        int log = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) {
            std::cerr << "tavo-notes-server: cannot write the log to " << logPath << "\n";
            return 1;
        }
        if (log != STDERR_FILENO) ::close(log);
    }

    // The signals are taken by one waiting thread, so stopping the server
    // happens outside a signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    standins::CaptureWorld captureWorld;  // outlives the server's handlers
    standins::StandinServer server(options);
    standins::addAuthRoutes(server);
    standins::addMemberRoutes(server);
    standins::addMacSignInRoutes(server);
    standins::addPersonKeyProcedures(server);
    standins::addKeyPairProcedures(server);
    standins::addCaptureRoutes(server, captureWorld);
    standins::addRestNoteRoutes(server, captureWorld);
    standins::addStorageRoutes(server, captureWorld);
    standins::addWatchSignInRoutes(server);
    std::unique_ptr<standins::AccountsFile> accountsFile;
    if (accountsPath) {
        try {
            accountsFile = std::make_unique<standins::AccountsFile>(server.accounts(), accountsPath);
        } catch (const std::exception& error) {
            std::cerr << "tavo-notes-server: cannot read the accounts in " << accountsPath << ": " << error.what()
                      << "\n";
            return 1;
        }
    }

    int bound = server.bind(port);
    if (bound <= 0) {
        std::cerr << "tavo-notes-server: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::cout << bound << std::endl;
    server.log("tavo-notes-server: listening on http://127.0.0.1:" + std::to_string(bound) + "/");

    std::thread waiter([signals, kept = accountsFile.get()] {
        int received = 0;
        sigwait(&signals, &received);
        if (kept) kept->save();
        // Everything else the stand-in holds is in memory, so it ends at once
        // rather than waiting out its clients' idle keep-alive connections.
        std::_Exit(0);
    });
    waiter.detach();
    server.serve();
    // serve() returns only when listening fails.
    std::cerr << "tavo-notes-server: stopped listening\n";
    return 1;
}
