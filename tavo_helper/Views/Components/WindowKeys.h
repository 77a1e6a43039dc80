#pragma once

#include <functional>

class QWidget;

namespace tavo_helper {

// The keys every window of the helper answers alike, given to `window` (a
// top-level widget) and living as long as it:
// - Esc closes the window (`close`, else the window's own close) when
//   nothing inside it took the key first;
// - Return or Enter presses the focused button, as Space does, rather than
//   a default button of the window. A switch or check box is left to the
//   window's default. The helper's own buttons (TavoButton) do this
//   themselves; this covers the plain ones beside them.
void windowKeys(QWidget& window, std::function<void()> close = {});

// Whether a key event's key is Return or Enter.
bool isReturnKey(int key);

}  // namespace tavo_helper
