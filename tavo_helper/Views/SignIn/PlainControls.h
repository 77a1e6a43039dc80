#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

class QWidget;

namespace tavo_helper {

// Gives a plain platform control (a text field, a push button) the colours
// of the helper's tokens in the present appearance, and again at each
// change; the control keeps its platform look otherwise. Keep the
// subscription as long as the control.
[[nodiscard]] Platform::Subscription followTheme(QWidget& control, Theme& theme);

}  // namespace tavo_helper
