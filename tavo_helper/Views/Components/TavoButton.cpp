/*
 * Draws a push button by blending between two computed looks. Each change of state, such as hover,
 * press, focus, enabling or theme, goes through retarget(), which works out the new target and
 * either eases to it or jumps. Painting asks presentedLook() for the look of the moment, so the
 * animation itself does nothing but request repaints. Return and Enter are claimed in event()
 * first and turned into a click in keyPressEvent().
 */
#include "tavo_helper/Views/Components/TavoButton.h"

#include "tavo_helper/Views/Components/MotionCurve.h"
#include "tavo_helper/Views/Components/TypeStyling.h"
#include "tavo_helper/Views/Components/WindowKeys.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tavo_helper {

namespace {
constexpr int leastHeight = 44;
constexpr qreal cornerRadius = 10;
constexpr int easeMilliseconds = 120;
}  // namespace

TavoButton::TavoButton(Theme& theme, ButtonVariant variant, const QString& title, QWidget* parent)
    : QAbstractButton(parent), theme_(theme), variant_(variant) {
    setText(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    tavoType(*this, targetLook().type);
    easing_.setStartValue(0.0);
    easing_.setEndValue(1.0);
    easing_.setDuration(easeMilliseconds);
    easing_.setEasingCurve(cubicCurve(ZorurAzaDesign::TavoMotion::movePoints));
    connect(&easing_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::pressed, this, [this] { retarget(true); });
    connect(this, &QAbstractButton::released, this, [this] { retarget(true); });
    appearanceSubscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { retarget(false); });
    motionSubscription_ = theme_.motion.subscribe([this](Platform::Motion) { retarget(false); });
    // Fills to_ before the first measurement or paint, both of which read it.
    retarget(false);
}

ButtonLook TavoButton::targetLook() const {
    return buttonLook(variant_, theme_.appearance.get(), theme_.motion.get(),
                      {isEnabled(), hovering_, isDown(), hasFocus()});
}

// from_ counts only while the animation runs; once it ends or is stopped, the look is exactly to_.
ButtonLook TavoButton::presentedLook() const {
    if (easing_.state() != QAbstractAnimation::Running) return to_;
    return interpolated(from_, to_, easing_.currentValue().toDouble());
}

void TavoButton::retarget(bool eased) {
    // Read before to_ is replaced and the animation stopped, since presentedLook() depends on
    // both. If the pointer leaves halfway through a hover change, the way back starts from that
    // halfway look and does not jump.
    const ButtonLook now = presentedLook();
    to_ = targetLook();
    easing_.stop();
    // Without easing, the stopped animation alone makes presentedLook() return the new target at
    // once.
    if (eased) {
        from_ = now;
        easing_.start();
    }
    update();
}

QSize TavoButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Uses the target's padding, not the eased one, so the size does not depend on the animation's
    // progress. A title 60 wide with a padding of 16 gives 60 + 32 = 92.
    const int width = metrics.horizontalAdvance(text()) + 2 * to_.horizontalPadding;
    return QSize(width, std::max(leastHeight, metrics.height()));
}

void TavoButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    retarget(true);
    QAbstractButton::enterEvent(event);
}

void TavoButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    retarget(true);
    QAbstractButton::leaveEvent(event);
}

void TavoButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) retarget(false);
    QAbstractButton::changeEvent(event);
}

void TavoButton::focusInEvent(QFocusEvent* event) {
    retarget(false);
    QAbstractButton::focusInEvent(event);
}

void TavoButton::focusOutEvent(QFocusEvent* event) {
    retarget(false);
    QAbstractButton::focusOutEvent(event);
}

namespace {
// Enter on the number pad carries the keypad modifier, so that one is ignored; Shift+Return or
// Ctrl+Return does not count as plain.
bool isPlainReturn(const QKeyEvent& key) { return isReturnKey(key.key()) && !(key.modifiers() & ~Qt::KeypadModifier); }
}  // namespace

bool TavoButton::event(QEvent* event) {
    // Claimed before a shortcut (a default button's) can take the key.
    if (event->type() == QEvent::ShortcutOverride && isPlainReturn(*static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent() then handles.
        event->accept();
        return true;
    }
    return QAbstractButton::event(event);
}

void TavoButton::keyPressEvent(QKeyEvent* event) {
    // A held key clicks once; its auto-repeats go to the base class instead.
    if (isPlainReturn(*event) && !event->isAutoRepeat()) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TavoButton::paintEvent(QPaintEvent*) {
    const ButtonLook look = presentedLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    const QPointF centre = QRectF(rect()).center();
    // Moving the origin to the centre and back makes the button shrink evenly. At scale 0.97 a
    // 100-wide button draws in by 1.5 on each side; without the moves it would shrink towards its
    // top left corner.
    painter.translate(centre);
    painter.scale(look.scale, look.scale);
    painter.translate(-centre);

    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, look.fill);
    // A 1-point stroke inside the edge.
    QPainterPath edge;
    edge.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.strokePath(edge, QPen(look.border, 1));
    if (look.ring.alpha() > 0) {
        // The pen's middle lies a point inside the ring's outer edge.
        const qreal middle = look.ringInset + 1;
        QPainterPath ring;
        // With a ringInset of 3 the middle is 4, so the 2-wide pen covers 3 to 5 from the edge and
        // the corner radius falls to 6, which keeps the ring's curve parallel to the button's.
        ring.addRoundedRect(QRectF(rect()).adjusted(middle, middle, -middle, -middle), cornerRadius - middle,
                            cornerRadius - middle);
        painter.strokePath(ring, QPen(look.ring, 2));
    }

    painter.setPen(look.label);
    painter.setFont(font());
    painter.drawText(rect().adjusted(look.horizontalPadding, 0, -look.horizontalPadding, 0), Qt::AlignCenter, text());
}

}  // namespace tavo_helper
