#pragma once

#include <QFont>

namespace Platform {

// The desktop's default sans: the application font, which Qt takes from the
// desktop's settings unless the application set another.
QFont desktopSansFont();

// The desktop's default monospace font, unless the application chose one
// with setMonospaceFont (tests do, so grabs match on every machine).
QFont desktopMonospaceFont();
void setMonospaceFont(const QFont& font);

}  // namespace Platform
