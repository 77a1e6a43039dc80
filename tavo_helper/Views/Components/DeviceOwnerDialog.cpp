/*
 * Runs the password window from showing it to its one answer. ask() shows the window and waits on
 * ended_, which done() resolves however the dialog finishes. In between, submit() starts a check
 * off the main thread and answered() takes the result: a confirmed password accepts the dialog,
 * while other outcomes fill the banner and leave the window open. When the constructor is told
 * that no check is available, it builds no field, progress line or confirm button, and those
 * pointers stay null.
 */
#include "tavo_helper/Views/Components/DeviceOwnerDialog.h"

#include "Platform/Async/Offload.h"
#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/TavoBanner.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

DeviceOwnerDialog::DeviceOwnerDialog(Theme& theme, Platform::Executor& main, Check check,
                                     std::optional<std::string> unavailable, QWidget* parent)
    : QDialog(parent), theme_(theme), check_(std::move(check)), scope_(main) {
    setWindowTitle("tavo helper");
    setModal(true);
    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* heading = new TavoText(theme, reason, TavoType::headline, TavoColor::text, TextWrap::wrap, this);
    heading->setObjectName("device-owner-reason");
    column->addWidget(heading);
    auto* body =
        new TavoText(theme, unavailable ? noCheck : request, TavoType::body, TavoColor::text, TextWrap::wrap, this);
    body->setObjectName("device-owner-request");
    column->addWidget(body);

    banner_ = new TavoBanner(theme, unavailable ? QString::fromStdString(*unavailable) : QString(), this);
    banner_->setVisible(unavailable.has_value());
    column->addWidget(banner_);

    if (!unavailable) {
        field_ = new TavoField(theme, "password", password_, this);
        field_->setEntry(FieldEntry::secure);
        field_->setSubmit([this] { submit(); });
        column->addWidget(field_);
        progress_ = new TavoText(theme, "checking…", TavoType::caption, TavoColor::textMuted, TextWrap::none, this);
        progress_->setVisible(false);
        column->addWidget(progress_);
    }

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // Never a dead end: whatever PAM answers, the phrase leads on.
    phrase_ = new TavoButton(theme, ButtonVariant::quiet, usePhrase, this);
    buttons->addWidget(phrase_);
    QObject::connect(phrase_, &QAbstractButton::clicked, this, [this] {
        // Set before reject(), which runs done() at once, and done() reads the flag to tell this
        // choice from a plain cancel.
        phraseChosen_ = true;
        reject();
    });
    buttons->addStretch(1);
    cancel_ = new TavoButton(theme, unavailable ? ButtonVariant::primary : ButtonVariant::secondary,
                             unavailable ? "close" : "cancel", this);
    buttons->addWidget(cancel_);
    QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
    if (!unavailable) {
        confirm_ = new TavoButton(theme, ButtonVariant::primary, "confirm", this);
        confirm_->setEnabled(false);
        buttons->addWidget(confirm_);
        QObject::connect(confirm_, &QAbstractButton::clicked, this, [this] { submit(); });
        passwordSubscription_ = password_.subscribe([this](const std::string& typed) {
            // Confirm needs a password and no check under way. Clearing password_ after an answer
            // comes through here too and disables the button.
            if (confirm_) confirm_->setEnabled(!typed.empty() && !checking_);
        });
    }
    column->addLayout(buttons);
    appearanceSubscription_ = theme.appearance.subscribe([this](const Platform::Appearance&) { update(); });
    fitHeight();
}

DeviceOwnerDialog::~DeviceOwnerDialog() = default;

Platform::Task<DeviceOwnerDialog::Choice> DeviceOwnerDialog::ask() {
    // No nested event loop: the task that asks waits as any other, and the
    // window goes with it when that task is cancelled.
    show();
    // There is no field when no password can be checked.
    if (field_) field_->input().setFocus();
    co_return co_await ended_.wait();
}

void DeviceOwnerDialog::fitHeight() {
    // The wrapped texts decide the height at the window's fixed width.
    layout()->activate();
    // The height is fixed, so this must be called again whenever the banner or the progress line
    // changes, or the content would be squeezed or leave a gap.
    setFixedHeight(layout()->totalHeightForWidth(fixedWidth));
}

void DeviceOwnerDialog::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::bg));
}

// Cancel, the phrase button, Esc and closing the window all come through here, and
// QDialog::reject() goes on to done().
void DeviceOwnerDialog::reject() {
    // Cancelling stops waiting for the answer; the typed password goes.
    password_.set({});
    QDialog::reject();
}

void DeviceOwnerDialog::done(int result) {
    // Hides the window and stores the result first, so whoever waits in ask() goes on with the
    // window already gone.
    QDialog::done(result);
    ended_.resolve(result == QDialog::Accepted ? Choice::confirmed
                   : phraseChosen_             ? Choice::chosePhrase
                                               : Choice::refused);
}

void DeviceOwnerDialog::submit() {
    // Pressing return in the field can get here while confirm is disabled, so the same conditions
    // are tested again; a second check never starts beside a running one.
    if (!field_ || checking_ || password_.get().empty()) return;
    setChecking(true);
    scope_.launch([this, password = password_.get()]() -> Platform::Task<void> {
        // The awaiter is named: a lambda temporary inside the co_await
        // expression is destroyed twice by this compiler.
        auto work = Platform::offload([check = check_, password] { return check(password); });
        const Answer answer = co_await work;
        answered(answer);
    });
}

void DeviceOwnerDialog::answered(const Answer& answer) {
    // Comes before the focus call at the end, since a disabled field cannot take the keyboard.
    setChecking(false);
    password_.set({});
    // A new QDialog's result is already Rejected, so the result alone would match an open window
    // as well; being hidden tells the two apart. Without this return, a late confirmation would
    // end the dialog a second time.
    if (result() == QDialog::Rejected && !isVisible()) return;  // cancelled meanwhile
    switch (answer.outcome) {
        case Outcome::confirmed:
            accept();
            return;
        case Outcome::refused:
            // The reason says why no password can match this account.
            banner_->setText(answer.reason.empty() ? QString(wrongPassword) : QString::fromStdString(answer.reason));
            break;
        case Outcome::unavailable:
            banner_->setText(QString::fromStdString(answer.reason));
            break;
    }
    banner_->setVisible(true);
    fitHeight();
    field_->input().setFocus();
}

void DeviceOwnerDialog::setChecking(bool checking) {
    checking_ = checking;
    field_->setEnabled(!checking);
    progress_->setVisible(checking);
    fitHeight();
    // Enabling the field does not change password_, so its subscription does not run and confirm
    // has to be set here.
    confirm_->setEnabled(!checking && !password_.get().empty());
}

}  // namespace tavo_helper
