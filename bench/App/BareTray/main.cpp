// The baseline for the helper's start, memory and wake-ups: a Qt program
// with a tray mark and nothing else.

#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap mark(22, 22);
    mark.fill(Qt::black);
    QSystemTrayIcon icon{QIcon(mark)};
    icon.show();
    return QApplication::exec();
}
