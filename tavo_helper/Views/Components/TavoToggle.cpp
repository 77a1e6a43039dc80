/*
 * Draws an on/off switch and places it beside a label and hint, bound to an observable flag.
 * TavoSwitch handles only the painting and leaves clicks and checked state to QAbstractButton.
 * TavoToggle carries changes both ways between the switch and isOn_.
 */
#include "tavo_helper/Views/Components/TavoToggle.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

TavoSwitch::TavoSwitch(Theme& theme, QWidget* parent) : QAbstractButton(parent), theme_(theme) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

QRect TavoSwitch::knobRect() const {
    const int inset = 2;
    const int diameter = height() - 2 * inset;
    // The height sets the knob's size. On a switch 36 wide and 20 high the diameter is 16, and x
    // is 2 when off and 36 - 2 - 16 = 18 when on.
    const int x = isChecked() ? width() - inset - diameter : inset;
    return QRect(x, inset, diameter, diameter);
}

void TavoSwitch::paintEvent(QPaintEvent*) {
    const auto appearance = theme_.appearance.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    const QRectF track = QRectF(rect());
    const qreal radius = track.height() / 2;
    // The off track mixes two theme colours, with a different share in dark than in light.
    const QColor off =
        blended(schemeColor(TavoColor::border, appearance), schemeColor(TavoColor::textMuted, appearance),
                appearance == Platform::Appearance::dark ? 0.35 : 0.25);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? schemeColor(TavoColor::accent, appearance) : off);
    painter.drawRoundedRect(track, radius, radius);
    // The knob stays white in both appearances, as desktop switches do.
    painter.setBrush(schemeColor(TavoColor::bg, Platform::Appearance::light));
    painter.drawEllipse(knobRect());
    if (hasFocus()) {
        // Without this the outline would be filled and cover the track and knob just drawn.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(schemeColor(TavoColor::accent, appearance), 1));
        painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
}

TavoToggle::TavoToggle(Theme& theme, const QString& label, const QString& hint, Platform::Observable<bool>& isOn,
                       QWidget* parent)
    : QWidget(parent), theme_(theme), isOn_(isOn) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    label_ = new TavoText(theme_, label, TavoType::callout, TavoColor::text, TextWrap::none, this);
    hint_ = new TavoText(theme_, hint, TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this);
    column->addWidget(label_);
    column->addWidget(hint_);
    row->addLayout(column, 1);
    switch_ = new TavoSwitch(theme_, this);
    switch_->setAccessibleName(label);
    // Set before the connection below, so the starting value is not written back to isOn_.
    switch_->setChecked(isOn_.get());
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    setMinimumHeight(44);

    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) { isOn_.set(on); });
    // A click emits toggled, which sets isOn_ and leads back here. The switch already has that
    // state, and setChecked() emits nothing when nothing changes, so the round trip ends. A change
    // made elsewhere to isOn_ moves the switch the same way.
    onSubscription_ = isOn_.subscribe([this](bool on) { switch_->setChecked(on); });
    // The switch reads the appearance only while painting and its constructor subscribes to
    // nothing, so the toggle asks it to repaint.
    appearanceSubscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { switch_->update(); });
}

}  // namespace tavo_helper
