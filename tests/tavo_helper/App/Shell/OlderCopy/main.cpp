// A running copy of an older build that does not go when asked: it owns the
// running-copy name and answers Build, but a Quit either does nothing
// ("ignore") or gives the name up while the process stays ("release").
// Says "owns" on its output once the name is its own.
//   older-copy ignore|release

#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/App/Shell/RunningCopy.h"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>

#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "ignore" && mode != "release") {
        std::cerr << "usage: older-copy ignore|release\n";
        return 2;
    }
    Platform::QtExecutor main;
    std::unique_ptr<tavo_helper::RunningCopy> copy;
    tavo_helper::RunningCopy::Answers answers;
    answers.quit = [&] {
        if (mode == "release") copy.reset();
    };
    copy = std::make_unique<tavo_helper::RunningCopy>(QDBusConnection::sessionBus(), main, 1, std::move(answers));
    if (copy->claim(tavo_helper::RunningCopy::Start::ordinary) != tavo_helper::RunningCopy::Outcome::runs) return 1;
    std::cout << "owns" << std::endl;
    return QCoreApplication::exec();
}
