/*
 * Offers orvel a grant with the scopes left on, and runs one hand-over at a time. handOver marks
 * the offer as working, copies the choices and launches handingOver, which clears the mark if the
 * widget still exists afterwards. The button depends on both the mark and the switches, so
 * updateButton has to run after a change to either.
 */
#include "tavo_helper/Views/Assistants/OrvelOffer.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/Agents/OrvelOffer.h"
#include "tavo_helper/Views/Assistants/ChildrenFirst.h"
#include "tavo_helper/Views/Assistants/ScopeSwitches.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

OrvelOffer::OrvelOffer(Theme& theme, LocalAgents& agents, Launch launch, QWidget* parent)
    : QWidget(parent), agents_(agents), launch_(std::move(launch)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        new TavoText(theme, "orvel is on this computer", TavoType::headline, TavoColor::text, TextWrap::wrap, this));
    column->addWidget(new TavoText(theme,
                                   "connect it here and nothing is copied: tavo hands it the grant itself. it may "
                                   "only do what you leave on.",
                                   TavoType::body, TavoColor::textMuted, TextWrap::wrap, this));
    switches_ = new ScopeSwitches(theme, orvelScopes, QString(), {12, 12}, this);
    switches_->setChanged([this] { updateButton(); });
    column->addWidget(switches_);
    auto* row = new QHBoxLayout;
    button_ = new TavoButton(theme, ButtonVariant::primary, "connect orvel", this);
    button_->setAccessibleName("connect orvel");
    row->addWidget(button_);
    row->addStretch(1);
    column->addLayout(row);
    QObject::connect(button_, &QAbstractButton::clicked, this, [this] { handOver(); });
    updateButton();
}

OrvelOffer::~OrvelOffer() { deleteChildrenFirst(*this); }

// Private notes alone are not enough: with all four scopes off and that switch on, the button
// stays disabled.
void OrvelOffer::updateButton() { button_->setEnabled(!working_ && !switches_->scopes().empty()); }

void OrvelOffer::handOver() {
    // A direct call does not pass through the button, so its conditions are checked here too.
    if (working_ || switches_->scopes().empty()) return;
    // Set before the launch, so a second call returns early even if the task starts running at
    // once.
    working_ = true;
    updateButton();
    launch_(handingOver(agents_, switches_->scopes(), switches_->privateNotes(), QPointer<OrvelOffer>(this)));
}

// The task may outlast the widget, so it takes the choices by value and the offer as a QPointer,
// which turns null when the widget is destroyed.
Platform::Task<void> OrvelOffer::handingOver(LocalAgents& agents, std::set<AgentScope> scopes,
                                             PrivateNotes privateNotes, QPointer<OrvelOffer> offer) {
    co_await agents.connectOrvel(std::move(scopes), privateNotes);
    // On success the refresh took the offer away with the list it rebuilt.
    if (!offer) co_return;
    // The offer is still here, for example after a failed connect, so it can be pressed again.
    offer->working_ = false;
    offer->updateButton();
}

}  // namespace tavo_helper
