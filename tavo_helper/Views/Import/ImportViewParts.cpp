/*
 * Builds the small widgets that a larger screen is put together from, each handed back without a
 * parent. The caller must add the result to a layout or give it a parent, or it is never freed.
 * Text and colours come from the arguments and the theme, nothing is kept between calls, and a
 * click goes straight to the function passed in, so a changed state is shown by building the
 * widget again.
 */
#include "tavo_helper/Views/Import/ImportViewParts.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavo_helper::ImportViewParts {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

// Reads the bytes as UTF-8, so text in another encoding would come out with replacement
// characters.
QString qt(const std::string& text) { return QString::fromStdString(text); }

TavoText* text(Theme& theme, const std::string& content, const ZorurAzaDesign::TavoTypeStyle& style,
               const ZorurAzaDesign::TavoColorPair& color, bool wraps) {
    auto* made = new TavoText(theme, qt(content), style, color, wraps ? TextWrap::wrap : TextWrap::none);
    made->setAccessibleName(qt(content));
    return made;
}

QLabel* selectableLine(Theme& theme, const std::string& content) {
    auto* label = new QLabel;
    // Folder paths, file names and the core's reasons come from outside: a
    // label would read "<b>" as bold and "<img src=...>" as a file to load.
    label->setTextFormat(Qt::PlainText);
    label->setText(qt(content));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tavoType(*label, TavoType::caption);
    // The widget's palette can only be read in place, so a copy is changed and set back. The
    // colour is looked up once, for the appearance at the time of the call.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, dynamicColor(theme.appearance.get(), TavoColor::textMuted));
    label->setPalette(palette);
    return label;
}

TavoButton* button(Theme& theme, const std::string& title, ButtonVariant variant, std::function<void()> action) {
    auto* made = new TavoButton(theme, variant, qt(title));
    made->setAccessibleName(qt(title));
    // The button is also the connection's context, so the action is kept until the button is
    // destroyed. It must not be empty, since calling an empty std::function throws on the click.
    QObject::connect(made, &QAbstractButton::clicked, made, [action = std::move(action)] { action(); });
    return made;
}

QWidget* progress(Theme& theme, const std::string& label, const ZorurAzaDesign::TavoColorPair& color, bool small) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);  // indeterminate
    bar->setTextVisible(false);
    bar->setAccessibleName(qt(label));
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, dynamicColor(theme.appearance.get(), TavoColor::accent));
    bar->setPalette(palette);
    // The small form is a fixed bar with its label beside it, held to the leading side by the
    // stretch. The other form lets the bar fill the width, with a caption below.
    if (small) {
        bar->setFixedSize(40, 8);
        line->addWidget(bar);
        line->addWidget(text(theme, label, TavoType::body, color, false));
        line->addStretch();
    } else {
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        column->addWidget(bar);
        column->addWidget(text(theme, label, TavoType::caption, color));
        line->addLayout(column);
    }
    return holder;
}

QWidget* sectionHeader(Theme& theme, const std::string& title, const std::string& sentence) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);
    column->addWidget(text(theme, title, TavoType::headline, TavoColor::text));
    column->addWidget(text(theme, sentence, TavoType::caption, TavoColor::textMuted));
    return holder;
}

QWidget* row(Theme& theme, const std::string& title, const std::vector<std::string>& lines) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    column->addWidget(text(theme, title, TavoType::body, TavoColor::text));
    for (const auto& line : lines)
        column->addWidget(selectableLine(theme, line));
    return holder;
}

// Holds no open state of its own: `open` only picks the arrow, and a click only calls `toggle`.
// The caller has to flip its state and build this again for the arrow to turn.
QWidget* disclosure(Theme& theme, const std::string& label, bool open, const ZorurAzaDesign::TavoTypeStyle& style,
                    std::function<void()> toggle) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    auto* arrow = new QToolButton;
    arrow->setToolButtonStyle(Qt::ToolButtonIconOnly);
    arrow->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    arrow->setText(qt(label));
    arrow->setAccessibleName(qt(label));
    arrow->setAutoRaise(true);
    QObject::connect(arrow, &QToolButton::clicked, arrow, [toggle = std::move(toggle)] { toggle(); });
    // Keeps the arrow level with the label's first line when the label takes several.
    line->addWidget(arrow, 0, Qt::AlignTop);
    line->addWidget(text(theme, label, style, TavoColor::text), 1);
    return holder;
}

QWidget* spread(QWidget* leading, QWidget* trailing, int spacing) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    // A leading view alone keeps its own width, on the leading side.
    if (leading) line->addWidget(leading, trailing ? 1 : 0);
    // Must stay between the two adds. With only a trailing view the stretch comes first and pushes
    // it to the far side; with both views there is none, as the leading one takes the spare width.
    if (!leading || !trailing) line->addStretch();
    if (trailing) line->addWidget(trailing, 0, Qt::AlignVCenter);
    return holder;
}

void makeDefault(QWidget& scope, TavoButton& button) {
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), &scope);
        // The keys work only while the focus is in `scope` or a child of it. Two default buttons
        // in one scope would make the key ambiguous, and neither would be clicked.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // With the button as context, the connection ends when it is destroyed, so the captured
        // reference is not used after that even if `scope` lives on.
        QObject::connect(shortcut, &QShortcut::activated, &button, [&button] {
            if (button.isEnabled()) button.click();
        });
    }
}

}  // namespace tavo_helper::ImportViewParts
