#pragma once

#include "ZorurAzaDesign/TavoColorPair.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Views/Components/ButtonLook.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QBoxLayout;
class QLabel;
class QProgressBar;
class QWidget;

namespace tavo_helper {

class TavoButton;
class TavoText;

// The small pieces the import window's screens are made of.
namespace ImportViewParts {

QString qt(const std::string& text);

// A text in a type style and colour token; wrapping texts keep their full height.
TavoText* text(Theme& theme, const std::string& content, const ZorurAzaDesign::TavoTypeStyle& style,
               const ZorurAzaDesign::TavoColorPair& color, bool wraps = true);
// A caption line that can be selected and copied.
QLabel* selectableLine(Theme& theme, const std::string& content);
// A button that calls `action`; its title is also its accessibility label.
TavoButton* button(Theme& theme, const std::string& title, ButtonVariant variant, std::function<void()> action);
// An indeterminate progress indicator with a label beside it.
QWidget* progress(Theme& theme, const std::string& label, const ZorurAzaDesign::TavoColorPair& color, bool small);
// A section header: a headline title over a caption sentence, 8 points above.
QWidget* sectionHeader(Theme& theme, const std::string& title, const std::string& sentence);
// A list row: a body title over selectable caption lines.
QWidget* row(Theme& theme, const std::string& title, const std::vector<std::string>& lines);
// A disclosure: an arrow button (its text is `label`, for the reader of the
// screen) beside `label` as a wrapping text, so a long label takes lines
// rather than widening the window. The arrow calls `toggle`.
QWidget* disclosure(Theme& theme, const std::string& label, bool open, const ZorurAzaDesign::TavoTypeStyle& style,
                    std::function<void()> toggle);
// A row: `leading`, a flexible space, `trailing`.
QWidget* spread(QWidget* leading, QWidget* trailing, int spacing = 8);
// Makes Return press `button` anywhere inside `scope`.
void makeDefault(QWidget& scope, TavoButton& button);

}  // namespace ImportViewParts
}  // namespace tavo_helper
