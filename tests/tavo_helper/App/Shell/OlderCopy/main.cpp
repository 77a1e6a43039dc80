// A running copy in a process of its own, of the build written in the Info
// keys beside its executable, that does not go when asked: it owns the
// running-copy name, but a Quit either does nothing ("ignore"), gives the
// name up while the process stays ("release"), or never arrives because the
// copy is busy and serves nothing until it is ended ("busy").
// Says "owns" on its output once the name is its own.
//   older-copy ignore|release|busy

#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/App/Shell/RunningCopy.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>

#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "ignore" && mode != "release" && mode != "busy") {
        std::cerr << "usage: older-copy ignore|release|busy\n";
        return 2;
    }
    Platform::QtExecutor main;
    std::unique_ptr<tavo_helper::RunningCopy> copy;
    tavo_helper::RunningCopy::Answers answers;
    answers.quit = [&] {
        if (mode == "release") copy.reset();
    };
    copy = std::make_unique<tavo_helper::RunningCopy>(
        QDBusConnection::sessionBus(), main, tavo_helper::RunningCopy::buildOfProcess(::getpid()), std::move(answers));
    if (copy->claim(tavo_helper::RunningCopy::Start::ordinary) != tavo_helper::RunningCopy::Outcome::runs) return 1;
    std::cout << "owns" << std::endl;
    if (mode == "busy")
        for (;;)
            ::pause();  // a long piece of work on the main thread; ended by a signal
    return QCoreApplication::exec();
}
