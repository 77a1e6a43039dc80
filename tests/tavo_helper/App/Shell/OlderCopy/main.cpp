// A running copy in a process of its own, of the build written in the Info
// keys beside its executable, that does not go when asked: it owns the
// running-copy name, but a Quit either does nothing ("ignore"), gives the
// name up while the process stays ("release"), or never arrives because the
// copy is busy and serves nothing until it is ended ("busy"), or is busy
// until it is sent USR1 and then gives the name up for the Quit that waited
// ("held"). Says "owns" on its output once the name is its own.
//   older-copy ignore|release|busy|held

#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/App/Shell/RunningCopy.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "ignore" && mode != "release" && mode != "busy" && mode != "held") {
        std::cerr << "usage: older-copy ignore|release|busy|held\n";
        return 2;
    }
    // Blocked before any thread starts, so every thread leaves USR1 to the wait.
    sigset_t resume;
    sigemptyset(&resume);
    sigaddset(&resume, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &resume, nullptr);
    QCoreApplication application(argc, argv);
    Platform::QtExecutor main;
    std::unique_ptr<tavo_helper::RunningCopy> copy;
    tavo_helper::RunningCopy::Answers answers;
    answers.quit = [&] {
        if (mode == "release" || mode == "held") copy.reset();
    };
    copy = std::make_unique<tavo_helper::RunningCopy>(
        QDBusConnection::sessionBus(), main, tavo_helper::RunningCopy::buildOfProcess(::getpid()), std::move(answers));
    if (copy->claim(tavo_helper::RunningCopy::Start::ordinary) != tavo_helper::RunningCopy::Outcome::runs) return 1;
    std::cout << "owns" << std::endl;
    if (mode == "busy")
        for (;;)
            ::pause();  // a long piece of work on the main thread; ended by a signal
    if (mode == "held") {
        int signal = 0;
        sigwait(&resume, &signal);  // a long piece of work, until the test says it is done
    }
    return QCoreApplication::exec();
}
