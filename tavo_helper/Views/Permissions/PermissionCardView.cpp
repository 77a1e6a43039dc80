/*
 * Builds a permission card from top to bottom: title, body, an optional row with the action button
 * and a waiting sign, and the line on what still works. The content is fixed at construction, so a
 * changed card or waiting state needs a new view. The compact size changes text styles, spacing
 * and button variant, and leaves out the keyboard handling of the full size. The spinner in the
 * waiting row runs on its own timer.
 */
#include "tavo_helper/Views/Permissions/PermissionCardView.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoType = ZorurAzaDesign::TavoType;
namespace TavoColor = ZorurAzaDesign::TavoColor;

PermissionCardView::PermissionCardView(Theme& theme, PermissionCard card, std::function<void()> act,
                                       CardWaiting waiting, CardSize size, QWidget* parent)
    : QWidget(parent), card_(std::move(card)), waiting_(waiting), size_(size) {
    const bool compact = size_ == CardSize::compact;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing());

    auto* title = new TavoText(theme, QString::fromStdString(card_.title),
                               compact ? TavoType::headline : TavoType::title, TavoColor::text, TextWrap::wrap, this);
    title->setObjectName("card-title");
    column->addWidget(title);
    auto* body = new TavoText(theme, QString::fromStdString(card_.body), compact ? TavoType::callout : TavoType::body,
                              TavoColor::text, TextWrap::wrap, this);
    body->setObjectName("card-body");
    column->addWidget(body);

    // On Linux a card whose place does not exist has no button; the row is
    // left out unless the window waits.
    if (card_.action != PermissionCard::Action::none || waiting_ == CardWaiting::yes) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        // Button and waiting sign are independent: a waiting card without an action still gets the
        // row, and button_ then stays null.
        if (card_.action != PermissionCard::Action::none) {
            button_ = new TavoButton(theme, compact ? ButtonVariant::secondary : ButtonVariant::primary,
                                     QString::fromStdString(card_.actionLabel), this);
            button_->setAccessibleName(QString::fromStdString(card_.actionLabel));
            QObject::connect(button_, &QAbstractButton::clicked, this, [act] {
                if (act) act();
            });
            row->addWidget(button_, 0, Qt::AlignVCenter);
        }
        if (waiting_ == CardWaiting::yes) {
            auto* spinner = new SmallSpinner(theme, this);
            spinner->setObjectName("card-spinner");
            row->addWidget(spinner, 0, Qt::AlignVCenter);
            auto* line =
                new TavoText(theme, waitingLine, TavoType::caption, TavoColor::textMuted, TextWrap::none, this);
            line->setObjectName("card-waiting");
            row->addWidget(line, 0, Qt::AlignVCenter);
        }
        // The stretch takes the spare width, which keeps the button and the waiting sign together
        // at the left.
        row->addStretch(1);
        column->addLayout(row);
    }

    auto* still = new TavoText(theme, QString::fromStdString(card_.stillWorks), TavoType::caption, TavoColor::textMuted,
                               TextWrap::wrap, this);
    still->setObjectName("card-still-works");
    column->addWidget(still);
    // A plain QWidget takes no focus by default; this lets a full card get it by Tab or click, so
    // that Return can reach keyPressEvent.
    if (!compact) setFocusPolicy(Qt::StrongFocus);
}

int PermissionCardView::spacing() const { return size_ == CardSize::compact ? 4 : 12; }

void PermissionCardView::keyPressEvent(QKeyEvent* event) {
    // A full card's button is the default one: return presses it.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && size_ == CardSize::full && button_) {
        // click() emits the same signal as the mouse, so both ways run act. Without a button the
        // key goes on to QWidget's handling.
        button_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

SmallSpinner::SmallSpinner(Theme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {
    setFixedSize(16, 16);
    // A step of 30 degrees each 80 ms makes 12 steps a turn, so one turn takes about 960 ms.
    startTimer(80);
}

void SmallSpinner::timerEvent(QTimerEvent*) {
    angle_ = (angle_ + 30) % 360;
    update();
}

void SmallSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(dynamicColor(theme_.appearance.get(), TavoColor::textMuted), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise when positive. The minus
    // sign makes the arc turn clockwise, and 270 * 16 leaves a quarter of the ring open. The inset
    // of 2 keeps the 2 wide stroke inside the 16 by 16 widget.
    painter.drawArc(QRectF(2, 2, 12, 12), -angle_ * 16, 270 * 16);
}

}  // namespace tavo_helper
