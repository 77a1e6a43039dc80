// The helper's entry: one tray program per session. Its one argument is the
// autostart entry's mark of a launch at login.

#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/App/Launch/LoginLaunch.h"
#include "tavo_helper/App/Shell/HelperApp.h"
#include "tavo_helper/App/Shell/RunningCopy.h"

#include <QtDBus/QDBusConnection>
#include <QtWidgets/QApplication>

#include <unistd.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavo helper"));
    QApplication::setDesktopFileName(QStringLiteral("tavo-helper"));
    // The helper lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<std::string> arguments;
    for (const auto& argument : QApplication::arguments())
        arguments.push_back(argument.toStdString());

    Platform::QtExecutor main;
    // The build, as another copy reads it: from the Info keys beside the executable.
    tavo_helper::HelperApp helper(
        main, {tavo_helper::loginMarked(Platform::processEnvironment(), arguments),
               tavo_helper::RunningCopy::buildOfProcess(::getpid()), QDBusConnection::sessionBus()});
    if (helper.launch() == tavo_helper::AppDelegate::Launch::endThisCopy) return 0;
    return QApplication::exec();
}
