#pragma once

class QWidget;

namespace tavo_helper {

// The height a window needs to show `content` whole at `width`, kept
// between `least` and `most`: a window sized from its content leaves no tall
// empty band under a short screen, and a long one scrolls from `most` on.
int fittedHeight(const QWidget& content, int width, int least, int most);

// Places `window` in the middle of the main screen's free area.
void centerOnScreen(QWidget& window);

}  // namespace tavo_helper
