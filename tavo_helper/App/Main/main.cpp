// The helper's entry: one tray program per session. It reads no arguments;
// a launch at login is told by the autostart entry's environment.

#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Qt/QtExecutor.h"
#include "tavo_helper/App/Shell/HelperApp.h"

#include <QtDBus/QDBusConnection>
#include <QtWidgets/QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavo helper"));
    QApplication::setDesktopFileName(QStringLiteral("tavo-helper"));
    // The helper lives in the tray: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    Platform::QtExecutor main;
    tavo_helper::HelperApp helper(main,
                                  {Platform::processEnvironment(), TAVO_BUILD_NUMBER, QDBusConnection::sessionBus()});
    if (helper.launch() == tavo_helper::AppDelegate::Launch::endThisCopy) return 0;
    return QApplication::exec();
}
