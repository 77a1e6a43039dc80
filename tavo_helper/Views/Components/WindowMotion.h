#pragma once

#include <functional>
#include "Platform/Qt/Appearance.h"

class QWidget;

namespace tavo_helper {

// The objectName of the animations these helpers run on a window.
inline constexpr const char* windowMotionName = "tavo-window-motion";

// The entrance: the window fades in from transparent over 0.22 s while it
// settles 8 points down into its own place, on the enter curve; with Reduce
// Motion it fades in place over 0.12 s, linearly. A window that is not on
// screen yet (first shown, or hidden before) also fades in place: the
// desktop frames it while it maps it, and a move then leaves it unpainted.
// The window is shown, raised and activated first. A motion still running on
// the window is stopped.
void appearWindow(QWidget& window, Platform::Motion motion);

// A window asked for again: one on screen comes to the front and takes the
// keyboard, any other makes its entrance.
void bringForward(QWidget& window, Platform::Motion motion);

// The exit: the window fades out in place over 0.12 s (exit curve, or linear
// with Reduce Motion). When the fade ends or is stopped, a main-thread job
// asks `cancelled`: when it answers true (the window was opened again
// meanwhile) nothing more happens; otherwise the window is hidden, made
// opaque again for its next entrance, and `completion` runs.
void dismissWindow(QWidget& window, Platform::Motion motion, std::function<bool()> cancelled,
                   std::function<void()> completion);

}  // namespace tavo_helper
