// The main() of every Qt test executable: one QApplication on the offscreen
// platform with the bundled font, then every test on this (the GUI) thread.
#include "Platform/Qt/DesktopFonts.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace {

QString loadFont(const char* path) {
    const int id = QFontDatabase::addApplicationFont(QString::fromUtf8(path));
    const auto families = QFontDatabase::applicationFontFamilies(id);
    if (id < 0 || families.isEmpty()) throw std::runtime_error(std::string("cannot load the test font ") + path);
    return families.front();
}

}  // namespace

int main(int argc, char** argv) {
    // Always offscreen, whatever the shell says, so grabs match everywhere.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString sans = loadFont(TAVO_TEST_FONT_SANS);
    loadFont(TAVO_TEST_FONT_SANS_BOLD);
    const QString mono = loadFont(TAVO_TEST_FONT_MONO);
    // A common desktop default size; the type styles scale from it.
    QApplication::setFont(QFont(sans, 10));
    Platform::setMonospaceFont(QFont(mono, 10));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
