/*
 * Lays out and paints a text through one QTextDocument, which serves both measuring and drawing. A
 * change of text or font rebuilds the document, while a change of colour only repaints. Since the
 * measuring methods are const but alter the document's width, each of them, and the painting too,
 * sets the width it needs first.
 */
#include "tavo_helper/Views/Components/TavoText.h"

#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace tavo_helper {

TavoText::TavoText(Theme& theme, QString text, ZorurAzaDesign::TavoTypeStyle style, ZorurAzaDesign::TavoColorPair color,
                   TextWrap wrap, QWidget* parent)
    : QWidget(parent), theme_(theme), text_(std::move(text)), style_(style), color_(color), wrap_(wrap) {
    document_.setDocumentMargin(0);
    // A wrapping text takes its height from its width; a box layout can only
    // honour that for a text whose height is not fixed to its one-line hint.
    QSizePolicy policy(QSizePolicy::Preferred, wrap_ == TextWrap::wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(wrap_ == TextWrap::wrap);
    setSizePolicy(policy);
    tavoType(*this, style_);
    appearanceSubscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
    rebuild();
}

void TavoText::setText(const QString& text) {
    // An unchanged text skips the rebuild and the new layout pass it would ask for.
    if (text == text_) return;
    text_ = text;
    rebuild();
}

void TavoText::setColor(ZorurAzaDesign::TavoColorPair color) {
    color_ = color;
    update();
}

QColor TavoText::currentColor() const { return dynamicColor(theme_.appearance.get(), color_); }

void TavoText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) rebuild();
    QWidget::changeEvent(event);
}

void TavoText::rebuild() {
    lineSpacing_ = resolveType(style_).lineSpacingPixels;
    document_.setDefaultFont(font());
    QTextOption option;
    option.setWrapMode(wrap_ == TextWrap::wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    document_.setDefaultTextOption(option);
    document_.setPlainText(text_);
    // The line spacing is a block format, and setPlainText() replaces the blocks, so it is merged
    // into all of them after the text is set.
    QTextCursor cursor(&document_);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    block.setLineHeight(lineSpacing_, QTextBlockFormat::LineDistanceHeight);
    cursor.mergeBlockFormat(block);
    updateGeometry();
    update();
}

QSize TavoText::sizeHint() const {
    // A width of -1 lifts the limit, so the ideal width is that of the longest unwrapped line.
    document_.setTextWidth(-1);
    return QSize(static_cast<int>(std::ceil(document_.idealWidth())), textHeight());
}

QSize TavoText::minimumSizeHint() const {
    // A wrapping text may narrow to nothing; its height then comes from heightForWidth.
    if (wrap_ == TextWrap::wrap) return QSize(0, sizeHint().height());
    return sizeHint();
}

int TavoText::heightForWidth(int width) const {
    // Must come before textHeight(), which measures at whatever width the document has.
    document_.setTextWidth(width);
    return textHeight();
}

int TavoText::textHeight() const {
    // The document adds the spacing under every line; it belongs only between lines.
    return static_cast<int>(std::ceil(std::max(0.0, document_.size().height() - lineSpacing_)));
}

void TavoText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An earlier sizeHint() may have left the document unwrapped; without this a wrapping text
    // could be drawn as one long line.
    document_.setTextWidth(wrap_ == TextWrap::wrap ? width() : -1);
    QAbstractTextDocumentLayout::PaintContext context;
    // The colour is passed in at paint time and not stored in the document, which is why
    // setColor() needs no rebuild.
    context.palette.setColor(QPalette::Text, currentColor());
    document_.documentLayout()->draw(&painter, context);
}

}  // namespace tavo_helper
