/*
 * Draws a menu row by hand on top of Qt's abstract button, which supplies the click, the focus and
 * the disabled state. The size hint and the painting use the same fonts, paddings and gap, so a
 * row given its hinted width shows its title uncut; a narrower one shortens the title and keeps
 * the detail whole. Hover is tracked from the enter, leave and hide events and read back when
 * painting.
 */
#include "tavo_helper/Views/Menu/MenuRow.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

namespace {

// MenuView's rowInset repeats this 8 to line the sign-in's text up with the titles, so the two
// change together.
constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 4;
constexpr int gap = 16;  // the least room between title and detail

// Even digits: desktop sans fonts draw tabular figures by default, and this
// Qt cannot ask for the feature by name.
QFont detailFont() { return resolveType(TavoType::body).font; }

}  // namespace

MenuRow::MenuRow(Theme& theme, const QString& title, std::optional<QString> detail, std::function<void()> action,
                 QWidget* parent)
    : QAbstractButton(parent), theme_(theme), detail_(std::move(detail)), action_(std::move(action)) {
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // `action_` may be empty: the row then still highlights, but a click does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
    // Colours are looked up while painting, so a repaint is enough when the appearance changes.
    appearanceSubscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
}

void MenuRow::setTitle(const QString& title) {
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

void MenuRow::setDetail(std::optional<QString> detail) {
    detail_ = std::move(detail);
    updateGeometry();
    update();
}

QSize MenuRow::sizeHint() const {
    const QFontMetrics title(resolveType(TavoType::body).font);
    // A title 100 wide with a detail 40 wide asks for 100 + 16 + 16 + 40 = 172.
    int width = title.horizontalAdvance(text()) + 2 * horizontalPadding;
    if (detail_) width += gap + QFontMetrics(detailFont()).horizontalAdvance(*detail_);
    return {width, title.height() + 2 * verticalPadding};
}

// A least width of 0 lets a long title be squeezed and elided instead of widening the menu.
QSize MenuRow::minimumSizeHint() const { return {0, sizeHint().height()}; }

void MenuRow::paintEvent(QPaintEvent*) {
    const auto appearance = theme_.appearance.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_ || hasFocus()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, dynamicColor(appearance, TavoColor::surface));
    }
    const QRect inner = rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    int detailWidth = 0;
    if (detail_) {
        painter.setFont(detailFont());
        painter.setPen(dynamicColor(appearance, TavoColor::textMuted));
        detailWidth = painter.fontMetrics().horizontalAdvance(*detail_);
        painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, *detail_);
    }
    painter.setFont(resolveType(TavoType::body).font);
    painter.setPen(dynamicColor(appearance, TavoColor::text));
    // In a row 264 wide the inner width is 248; a detail of 40 leaves 248 - 56 = 192 for the
    // title.
    const QRect titleRoom = inner.adjusted(0, 0, detail_ ? -(detailWidth + gap) : 0, 0);
    painter.drawText(titleRoom, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, titleRoom.width()));
}

void MenuRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MenuRow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        return;
    }
    // Space reaches the button's own handling here.
    QAbstractButton::keyPressEvent(event);
}

void MenuRow::hideEvent(QHideEvent* event) {
    // A menu that closes under the pointer sends no leave: without this the
    // row would still look hovered the next time the menu opens.
    hovering_ = false;
    QAbstractButton::hideEvent(event);
}

}  // namespace tavo_helper
