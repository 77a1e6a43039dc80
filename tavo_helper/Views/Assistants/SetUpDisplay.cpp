/*
 * Shows the two texts that set up an assistant with its new grant, and reports when the user is
 * finished. The constructor builds the secret and the server path into both texts; the class keeps
 * neither in a member of its own, so the texts cannot be rebuilt later. The button and Escape both
 * lead to finish_, which leaves it to the owner to take the display away.
 */
#include "tavo_helper/Views/Assistants/SetUpDisplay.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Agents/SetUpTexts.h"
#include "tavo_helper/Views/Assistants/ChildrenFirst.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoSecret.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

// done must hold a callable, as both ways out call it without a check.
SetUpDisplay::SetUpDisplay(Theme& theme, const std::string& name, const std::string& secret, std::function<void()> done,
                           QWidget* parent)
    : QWidget(parent), finish_(std::move(done)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(new TavoText(theme, QString::fromStdString(name + " is connected"), TavoType::headline,
                                   TavoColor::text, TextWrap::wrap, this));
    // Read once, so the command and the JSON entry name the same server path.
    const auto path = mcpServerPath();
    command_ = new TavoSecret(
        theme, "Claude Code", QString::fromStdString(setUpCommand(secret, path)),
        QString("run this once in a terminal. it adds your notes to Claude Code in every project."), this);
    column->addWidget(command_);
    entry_ = new TavoSecret(
        theme, "other assistants", QString::fromStdString(setUpEntry(secret, path)),
        QString("for an assistant set up in JSON, such as Claude Desktop: add this under mcpServers."), this);
    column->addWidget(entry_);
    column->addWidget(new TavoText(theme,
                                   "the grant is in both and is shown this once. if it is lost, revoke this assistant "
                                   "and connect it again.",
                                   TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this));
    auto* row = new QHBoxLayout;
    done_ = new TavoButton(theme, ButtonVariant::primary, "done", this);
    done_->setAccessibleName("done");
    row->addWidget(done_);
    row->addStretch(1);
    column->addLayout(row);
    QObject::connect(done_, &QAbstractButton::clicked, this, [this] { finish_(); });
    // The keyboard's cancel action does what "done" does, wherever the focus is.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The connect form's narrower context would not do here: it needs the focus to be inside the
    // widget.
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, this, [this] { finish_(); });
}

// The button's handler uses finish_, so the button goes while that member still exists.
SetUpDisplay::~SetUpDisplay() { deleteChildrenFirst(*this); }

}  // namespace tavo_helper
