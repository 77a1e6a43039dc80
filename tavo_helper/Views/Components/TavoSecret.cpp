/*
 * Shows a value as read-only, wrapping text in a rounded box with a copy button beside it. The
 * value's height follows its width: each resize of the text edit passes through eventFilter() to
 * fitValueHeight(), which fixes the height to the laid-out text. The box widget only arranges its
 * children; its fill is painted by the parent. Copying uses the string given at construction, not
 * the text edit's content.
 */
#include "tavo_helper/Views/Components/TavoSecret.h"

#include "Platform/Qt/Clipboard.h"
#include "Platform/Qt/DesktopFonts.h"
#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

TavoSecret::TavoSecret(Theme& theme, const QString& label, const QString& value, std::optional<QString> hint,
                       QWidget* parent)
    : QWidget(parent), theme_(theme), value_text_(value) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_ = new TavoText(theme_, label, TavoType::caption, TavoColor::textMuted, TextWrap::none, this);
    column->addWidget(label_);

    box_ = new QWidget(this);
    auto* inside = new QHBoxLayout(box_);
    inside->setContentsMargins(12, 12, 12, 12);
    inside->setSpacing(8);
    value_ = new QTextEdit(box_);
    value_->setPlainText(value);
    value_->setReadOnly(true);
    // Set after setReadOnly(), which chooses interaction flags of its own and would replace these.
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value_->setFrameShape(QFrame::NoFrame);
    value_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    value_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A long value may have no spaces, so a line may break at any character; with the scroll bars
    // off, the rest would otherwise be out of reach.
    value_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    value_->document()->setDocumentMargin(0);
    // Together with the transparent base colour below, this lets the fill painted behind the box
    // show through.
    value_->viewport()->setAutoFillBackground(false);
    value_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The desktop's monospace font at the callout size, no tracking or spacing change.
    QFont mono = Platform::desktopMonospaceFont();
    mono.setPointSizeF(resolveType(TavoType::callout).pointSize);
    value_->setFont(mono);
    // The document measures with this font, so it has to be in place before fitValueHeight() runs.
    value_->document()->setDefaultFont(mono);
    inside->addWidget(value_, 1, Qt::AlignTop);
    copy_ = new TavoButton(theme_, ButtonVariant::quiet, QStringLiteral("copy"), box_);
    // Tells apart several buttons that all read "copy": for the label "key" the name is "copy
    // key".
    copy_->setAccessibleName(QStringLiteral("copy ") + label);
    inside->addWidget(copy_, 0, Qt::AlignTop);
    column->addWidget(box_);

    if (hint) {
        hint_ = new TavoText(theme_, *hint, TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this);
        column->addWidget(hint_);
    }

    const auto recolour = [this](Platform::Appearance appearance) {
        QPalette palette = value_->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, dynamicColor(appearance, TavoColor::text));
        value_->setPalette(palette);
        // Repaints this widget, not just the text edit, because the box's fill is drawn in
        // paintEvent() here.
        update();
    };
    recolour(theme_.appearance.get());
    appearanceSubscription_ = theme_.appearance.subscribe(recolour);
    connect(copy_, &QAbstractButton::clicked, this, [this] { copy(); });
    value_->installEventFilter(this);
    fitValueHeight();
}

void TavoSecret::copy() {
    // QTextEdit can change characters when its text is read back, such as non-breaking spaces, so
    // the stored string is used.
    Platform::copyToClipboard(value_text_, Platform::ClipboardContent::secret);
    copied_ = true;
    copy_->setText(QStringLiteral("copied"));
    // The longer title needs a wider button. If the value becomes narrower for it, the resize fits
    // its height again.
    copy_->updateGeometry();
}

QRect TavoSecret::boxRect() const { return box_->geometry(); }

void TavoSecret::fitValueHeight() {
    // The value wraps at its own width and keeps its whole height; it never scrolls.
    value_->document()->setTextWidth(value_->width());
    // Rounded up so the last line is not clipped: 37.2 becomes 38.
    const int height = static_cast<int>(std::ceil(value_->document()->size().height()));
    // Fixing the height causes another resize, which comes back here. The height depends only on
    // the width, so the second pass finds it unchanged and stops.
    if (value_->height() != height) value_->setFixedHeight(height);
}

bool TavoSecret::eventFilter(QObject* watched, QEvent* event) {
    if (watched == value_ && event->type() == QEvent::Resize) fitValueHeight();
    return QWidget::eventFilter(watched, event);
}

void TavoSecret::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // box_ is a direct child, so its geometry is already in this widget's coordinates.
    shape.addRoundedRect(QRectF(box_->geometry()), 10, 10);
    painter.fillPath(shape, dynamicColor(theme_.appearance.get(), TavoColor::surface));
}

}  // namespace tavo_helper
