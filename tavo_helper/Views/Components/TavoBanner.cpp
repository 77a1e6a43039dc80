/*
 * Paints a rounded fill with an accent bar behind a single wrapping text child. The text draws
 * itself; the widget looks up its two colours while painting, so a change of appearance needs only
 * a repaint.
 */
#include "tavo_helper/Views/Components/TavoBanner.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

TavoBanner::TavoBanner(Theme& theme, const QString& text, QWidget* parent) : QWidget(parent), theme_(theme) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    text_ = new TavoText(theme_, text, TavoType::callout, TavoColor::text, TextWrap::wrap, this);
    column->addWidget(text_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    appearanceSubscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
}

void TavoBanner::setText(const QString& text) { text_->setText(text); }

void TavoBanner::paintEvent(QPaintEvent*) {
    const auto appearance = theme_.appearance.get();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    // The clip rounds the bar's outer corners together with the fill; without it the narrow bar
    // would stick out square past the curve.
    painter.setClipPath(shape);
    painter.fillRect(rect(), dynamicColor(appearance, TavoColor::surface));
    // The bar is 3 pixels wide and changes sides in a right-to-left layout: at width 200 it starts
    // at x = 197.
    painter.fillRect(QRect(layoutDirection() == Qt::RightToLeft ? width() - 3 : 0, 0, 3, height()),
                     dynamicColor(appearance, TavoColor::accent));
}

}  // namespace tavo_helper
