/*
 * Draws the connected assistants, each with a revoke button and a private-notes switch, and below
 * them the orvel offer and the connect button. update rebuilds the grant part from agents_.granted
 * and has to be called again when that list changes, as nothing here subscribes to it. Revoking or
 * switching only starts a task through launch_; the drawing follows at a later update. The offer
 * stays outside the rebuilt part, so choices made in it survive an update while it still applies.
 */
#include "tavo_helper/Views/Assistants/GrantList.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Agents/GrantSummary.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/Agents/OrvelOffer.h"
#include "tavo_helper/Views/Assistants/ChildrenFirst.h"
#include "tavo_helper/Views/Assistants/OrvelOffer.h"
#include "tavo_helper/Views/Assistants/ScopeSwitches.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoRow.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <chrono>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

GrantList::GrantList(Theme& theme, LocalAgents& agents, Platform::Workspace& workspace, Launch launch,
                     std::function<void()> openConnect, QWidget* parent)
    : QWidget(parent), theme_(theme), agents_(agents), workspace_(workspace), launch_(std::move(launch)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    auto* row = new QHBoxLayout;
    connectButton_ = new TavoButton(theme_, ButtonVariant::secondary, "connect an assistant", this);
    connectButton_->setAccessibleName("connect an assistant");
    row->addWidget(connectButton_);
    row->addStretch(1);
    column_->addLayout(row);
    QObject::connect(connectButton_, &QAbstractButton::clicked, this, [open = std::move(openConnect)] { open(); });
    // The button row is already in the column, so update's inserts at 0 and 1 put the grants and
    // then the offer above it.
    update();
}

OrvelOffer* GrantList::offer() const { return offer_; }

GrantList::~GrantList() {
    clearGrants();
    deleteChildrenFirst(*this);
}

// Takes the drawn grants down in order of dependency: the subscriptions first, so no callback runs
// during the teardown, then the widgets, and last the values the switches are bound to.
void GrantList::clearGrants() {
    subscriptions_.clear();
    if (grants_) {
        deleteChildrenFirst(*grants_);
        delete grants_;
        grants_ = nullptr;
    }
    // This was either null or the same widget as grants_, deleted above, so the pointer must not
    // be kept.
    emptyLine_ = nullptr;
    rows_.clear();
    switches_.clear();
    revokes_.clear();
    privateNotes_.clear();
}

void GrantList::update() {
    clearGrants();
    const auto& granted = agents_.granted.get();
    if (granted.empty()) {
        emptyLine_ = new TavoText(theme_, "no assistants are connected.", TavoType::body, TavoColor::textMuted,
                                  TextWrap::wrap, this);
        // The line stands in for the stack, so one pointer serves both cases when inserting and
        // clearing.
        grants_ = emptyLine_;
    } else {
        grants_ = new QWidget(this);
        auto* stack = new QVBoxLayout(grants_);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        const auto now = std::chrono::system_clock::now();
        for (const auto& grant : granted) {
            const auto name = QString::fromStdString(grant.name);
            // Set inside the lambda below, which the row has to run during its construction, as
            // the pointer is used right after.
            TavoButton* revoke = nullptr;
            auto* row = new TavoRow(
                theme_, name, QString::fromStdString(summary(grant, now)),
                [&] {
                    std::vector<std::unique_ptr<QWidget>> actions;
                    auto button = std::make_unique<TavoButton>(theme_, ButtonVariant::quiet, "revoke");
                    button->setAccessibleName("revoke " + name);
                    revoke = button.get();
                    actions.push_back(std::move(button));
                    return actions;
                },
                grants_);
            // The handler keeps its own copy of the grant, as the list may be replaced before the
            // press.
            QObject::connect(revoke, &QAbstractButton::clicked, this,
                             [this, grant] { launch_(agents_.revoke(grant)); });
            stack->addWidget(row);
            rows_.push_back(row);
            revokes_.push_back(revoke);

            // Held by pointer, so the reference given to the switch and the callback stays valid
            // when the vector grows.
            auto& value = *privateNotes_.emplace_back(std::make_unique<Platform::Observable<bool>>(grant.privateNotes));
            auto* toggle =
                new TavoToggle(theme_, ScopeSwitches::privateLabel, ScopeSwitches::privateHint, value, grants_);
            toggle->control().setAccessibleName("private notes for " + name);
            // The switch shows the grant as last listed: a change only asks,
            // and the refresh after it lists what the core now holds.
            subscriptions_.push_back(value.subscribe([this, grant, &value](bool on) {
                // Also ends the call that the reset below brings about. With a grant listed as
                // off, switching on gives true, which asks for included and sets the value back to
                // false; the call for false then stops here.
                if (on == grant.privateNotes) return;
                launch_(agents_.setPrivateNotes(grant, on ? PrivateNotes::included : PrivateNotes::excluded));
                value.set(grant.privateNotes);
            }));
            stack->addWidget(toggle);
            switches_.push_back(toggle);
        }
    }
    column_->insertWidget(0, grants_);
    grants_->show();  // now, not on the layout's queued show

    const bool offered = orvelInstalled(workspace_) && !agents_.orvelGrantID.get();
    if (offered && !offer_) {
        // Made anew each time it shows again: every scope on, private notes off.
        offer_ = new OrvelOffer(theme_, agents_, launch_, this);
        column_->insertWidget(1, offer_);
        offer_->show();
    } else if (!offered && offer_) {
        // Hidden at once, because deleteLater leaves the widget alive until the event loop gets to
        // it.
        offer_->hide();
        offer_->deleteLater();  // its own hand-over may be what took it away
        offer_ = nullptr;
    }
}

}  // namespace tavo_helper
