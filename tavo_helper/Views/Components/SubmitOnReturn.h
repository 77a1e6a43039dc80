#pragma once

#include <functional>

class QLineEdit;

namespace tavo_helper {

// Return or Enter in `field` runs `submit`, and nothing else: not a default
// button of the screen or window around it. Lives as long as `field`.
void submitOnReturn(QLineEdit& field, std::function<void()> submit);

}  // namespace tavo_helper
