/*
 * Builds the form that asks for an assistant's name, scopes and private-notes choice, and turns a
 * press into a connect request. Edits to the name and the switches both lead to updateButton,
 * which enables the button by the same canConnect test that connectAction repeats. connectAction
 * copies the input into a task and hands it to launch_, so the request no longer depends on the
 * form. The outcome leaves through done_.
 */
#include "tavo_helper/Views/Assistants/Connect.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Agents/Connect.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/Views/Assistants/ChildrenFirst.h"
#include "tavo_helper/Views/Assistants/ScopeSwitches.h"
#include "tavo_helper/Views/Components/FocusOnShow.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

Connect::Connect(Theme& theme, LocalAgents& agents, Launch launch, Done done, QWidget* parent)
    : QWidget(parent), agents_(agents), launch_(std::move(launch)), done_(std::move(done)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(
        new TavoText(theme, "connect an assistant", TavoType::headline, TavoColor::text, TextWrap::wrap, this));

    nameField_ = new TavoField(theme, "name", name_, this);
    nameField_->setHint("so you know it in this list, such as the app or assistant it is.");
    nameField_->setLimit(80);
    nameField_->setEntry(FieldEntry::plain);
    nameField_->setSubmit([this] { connectAction(); });
    column->addWidget(nameField_);
    focusOnShow(*this, nameField_->input());

    switches_ = new ScopeSwitches(theme, connectScopes, "it may", {8, 16}, this);
    // Set only after the switches have their presets, so filling them in cannot call updateButton
    // while connectButton_ is still null.
    switches_->setChanged([this] { updateButton(); });
    column->addWidget(switches_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    connectButton_ = new TavoButton(theme, ButtonVariant::primary, "connect", this);
    connectButton_->setAccessibleName("connect");
    cancelButton_ = new TavoButton(theme, ButtonVariant::quiet, "cancel", this);
    cancelButton_->setAccessibleName("cancel");
    buttons->addWidget(connectButton_, 0, Qt::AlignVCenter);
    buttons->addWidget(cancelButton_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    QObject::connect(connectButton_, &QAbstractButton::clicked, this, [this] { connectAction(); });
    QObject::connect(cancelButton_, &QAbstractButton::clicked, this, [this] {
        // The form goes with this call: nothing of it is touched afterwards.
        auto done = done_;
        // The local copy stays alive while it runs; done_ itself would be destroyed along with the
        // form.
        done(std::nullopt);
    });
    // The form's default action: Return anywhere in it connects.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // Fires while the focus is on the form or a widget inside it, so Return elsewhere in the
        // window is left alone.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] { connectAction(); });
    }
    // Subscribed last, since updateButton reads both the switches and the button.
    nameSubscription_ = name_.subscribe([this](const std::string&) { updateButton(); });
    updateButton();
}

Connect::~Connect() {
    // Stop listening before the button goes, as updateButton would use it.
    nameSubscription_.cancel();
    deleteChildrenFirst(*this);
}

void Connect::updateButton() { connectButton_->setEnabled(canConnect(name_.get(), switches_->scopes())); }

void Connect::connectAction() {
    // Return does not go through the button, so disabling the button alone would not stop it.
    if (!canConnect(name_.get(), switches_->scopes())) return;
    launch_(connecting(agents_, connectName(name_.get()), switches_->scopes(), switches_->privateNotes(), done_));
}

// Static, with everything but agents held by value: the coroutine can resume after the form is
// gone and still pass the grant to its own copy of done. agents must outlive the task.
Platform::Task<void> Connect::connecting(LocalAgents& agents, std::string name, std::set<AgentScope> scopes,
                                         PrivateNotes privateNotes, Done done) {
    auto secret = co_await agents.connect(name, std::move(scopes), privateNotes);
    // A failed connect leaves the form as it is; the window's banner tells why.
    if (secret) done(ConnectedGrant{std::move(name), std::move(*secret)});
}

}  // namespace tavo_helper
