/*
 * Lays out a title and detail column beside trailing widgets and draws a one-pixel divider under
 * them. The texts paint themselves, so the row repaints only for the divider's colour.
 */
#include "tavo_helper/Views/Components/TavoRow.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

TavoRow::TavoRow(Theme& theme, const QString& title, const QString& detail, const Actions& actions, QWidget* parent)
    : QWidget(parent), theme_(theme) {
    auto* row = new QHBoxLayout(this);
    // 8 points above and below; the divider takes the last point.
    row->setContentsMargins(0, 8, 0, 8 + 1);
    row->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = new TavoText(theme_, title, TavoType::headline, TavoColor::text, TextWrap::none, this);
    detail_ = new TavoText(theme_, detail, TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this);
    column->addWidget(title_);
    column->addWidget(detail_);
    // The stretch gives spare width to the texts, which pushes the trailing widgets to the far
    // edge.
    row->addLayout(column, 1);
    row->setAlignment(column, Qt::AlignVCenter);
    row->addSpacing(8);  // the spacer's least width, between the row's own spacing
    // The builder runs once, here, and is not kept; an empty function leaves the row without
    // trailing widgets.
    if (actions)
        for (auto& action : actions())
            row->addWidget(action.release(), 0, Qt::AlignVCenter);  // the layout's widget owns it now
    appearanceSubscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
}

void TavoRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // In a row 60 high the line fills y = 59, below the 8 empty pixels from 51 to 58.
    painter.fillRect(QRect(0, height() - 1, width(), 1), dynamicColor(theme_.appearance.get(), TavoColor::border));
}

}  // namespace tavo_helper
