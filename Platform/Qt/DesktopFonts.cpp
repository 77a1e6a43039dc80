#include "Platform/Qt/DesktopFonts.h"

#include <QApplication>
#include <QFontDatabase>

namespace Platform {

namespace {
// Qt keeps per-class application fonts; this name is ours alone.
constexpr const char* monospaceClass = "TavoMonospace";
}  // namespace

QFont desktopSansFont() { return QApplication::font(); }

QFont desktopMonospaceFont() {
    const QFont chosen = QApplication::font(monospaceClass);
    if (chosen != QApplication::font()) return chosen;  // falls back to the app font when none was chosen
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

void setMonospaceFont(const QFont& font) { QApplication::setFont(font, monospaceClass); }

}  // namespace Platform
