#pragma once

class QWidget;

namespace tavo_helper {

// Gives `field` the keyboard each time `form` appears (shown itself, or with
// its window), so what the person types goes into a form's first field
// without a click first. Lives as long as `form`.
void focusOnShow(QWidget& form, QWidget& field);

}  // namespace tavo_helper
