/*
 * Lays out the card from top to bottom: title, body, a row with the action button, and a caption
 * on what still works. Whether the waiting line exists is settled at construction, so showing the
 * other state takes a new card.
 */
#include "tavo_helper/Views/MailReader/MailAccessCard.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

MailAccessCard::MailAccessCard(Theme& theme, const Words& words, std::function<void()> act, bool waiting,
                               QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new TavoText(theme, words.title, TavoType::title, TavoColor::text, TextWrap::wrap));
    column->addWidget(new TavoText(theme, words.body, TavoType::body, TavoColor::text, TextWrap::wrap));

    auto* row = new QHBoxLayout();
    action_ = new TavoButton(theme, ButtonVariant::primary, words.actionLabel);
    action_->setAccessibleName(words.actionLabel);
    // The callback moves into the connection, which ends with the card because `this` is its
    // context object. It is called unchecked, so callers must pass a non-empty function.
    QObject::connect(action_, &QAbstractButton::clicked, this, [act = std::move(act)] { act(); });
    row->addWidget(action_, 0, Qt::AlignVCenter);
    // Without waiting, waiting_ stays null, and that null is what isWaiting() reads.
    if (waiting) {
        waiting_ = new QWidget();
        auto* line = new QHBoxLayout(waiting_);
        line->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar();
        spinner->setRange(0, 0);  // busy, without an end
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 8);
        line->addWidget(spinner, 0, Qt::AlignVCenter);
        line->addWidget(
            new TavoText(theme, "waiting for System Settings", TavoType::caption, TavoColor::textMuted, TextWrap::none),
            0, Qt::AlignVCenter);
        row->addWidget(waiting_, 0, Qt::AlignVCenter);
    }
    // The stretch takes the spare width, keeping the button and the waiting line together at the
    // left.
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(new TavoText(theme, words.stillWorks, TavoType::caption, TavoColor::textMuted, TextWrap::wrap));
}

}  // namespace tavo_helper
