/*
 * Builds a column of sign-in choices and keeps it in step with the model, the shared e-mail text
 * and the browser sign-in. The constructor lays the column out as if the main app were absent,
 * then asks the model; a yes puts the tavo button on top and makes Apple the secondary choice.
 * Sign-in calls that are awaited run in the embedding view's task scope, while the question about
 * the main app runs in the view's own scope, because its answer touches the widgets. Subscriptions
 * call the refresh methods, which read the current values afresh.
 */
#include "tavo_helper/Views/SignIn/SignInChoices.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/SignIn/BrowserAppleSignIn.h"
#include "tavo_helper/Views/SignIn/PlainControls.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;

std::string trimmedSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Empty or all-blank text has no first character to keep. Otherwise, for " a b\t", first is 1
    // and last is 3, so three characters remain: "a b".
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The theme, model, task scope and e-mail text are kept by reference and must outlive the view.
// The browser sign-in may be null; then its waiting and unavailable lines stay hidden and the
// Apple button stays enabled.
SignInChoices::SignInChoices(Theme& theme, HelperModel& model, Platform::TaskScope& tasks,
                             Platform::Observable<std::string>& email, const QString& sendLabel, SignInForm form,
                             BrowserAppleSignIn* browser, QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      model_(model),
      tasks_(tasks),
      email_(email),
      form_(form),
      browser_(browser),
      ownTasks_(model.executor()) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    // No alignment of the column itself: an aligned layout takes the height
    // of its one-line texts and squeezes a wrapped line. A stretch at its end
    // keeps the choices at the top instead.

    // Until the model answers, the main app counts as absent.
    appleButton_ = new TavoButton(theme_, ButtonVariant::primary, "sign in with Apple", this);
    appleButton_->setObjectName("signInWithApple");
    connect(appleButton_, &QAbstractButton::clicked, this, [this] { tasks_.launch(model_.signInWithApple()); });
    column_->addWidget(appleButton_, 0, Qt::AlignLeft);

    browserLine_ =
        new TavoText(theme_, browserWaitingText, TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this);
    browserCancel_ = new TavoButton(theme_, ButtonVariant::quiet, "cancel", this);
    connect(browserCancel_, &QAbstractButton::clicked, this, [this] {
        if (browser_) browser_->cancel();
    });
    column_->addWidget(browserLine_);
    column_->addWidget(browserCancel_, 0, Qt::AlignLeft);

    handlerLine_ =
        new TavoText(theme_, handlerUnavailableText, TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this);
    codeInstead_ = new TavoButton(theme_, ButtonVariant::quiet, "email me a code", this);
    // The e-mail input is made further down; the lambda reads the member only at the click, when
    // it is set.
    connect(codeInstead_, &QAbstractButton::clicked, this, [this] { emailInput_->setFocus(Qt::OtherFocusReason); });
    column_->addWidget(handlerLine_);
    column_->addWidget(codeInstead_, 0, Qt::AlignLeft);

    if (form_ == SignInForm::compact) {
        emailInput_ = new QLineEdit(this);
        emailInput_->setPlaceholderText("email");
        emailInput_->setText(QString::fromStdString(email_.get()));
        // textEdited reports only the person's typing, not setText, so copying the shared text
        // back into the input below cannot start a loop.
        connect(emailInput_, &QLineEdit::textEdited, this,
                [this](const QString& text) { email_.set(text.toStdString()); });
        // Return asks for a code whatever the button says.
        connect(emailInput_, &QLineEdit::returnPressed, this, [this] { sendCode(); });
        column_->addWidget(emailInput_);
        sendButton_ = new QPushButton(sendLabel, this);
        column_->addWidget(sendButton_, 0, Qt::AlignLeft);
        themed_.push_back(followTheme(*emailInput_, theme_));
        themed_.push_back(followTheme(*sendButton_, theme_));
    } else {
        field_ = new TavoField(theme_, "or sign in with your email", email_, this);
        field_->setHint("your tavo email. a code is sent to it.");
        field_->setSubmit([this] { sendCode(); });
        // The full form's input belongs to the field; pointing at it lets focus and emailInput()
        // work alike in both forms.
        emailInput_ = &field_->input();
        column_->addWidget(field_);
        sendButton_ = new TavoButton(theme_, ButtonVariant::secondary, sendLabel, this);
        column_->addWidget(sendButton_, 0, Qt::AlignLeft);
    }
    column_->addStretch();
    connect(sendButton_, &QAbstractButton::clicked, this, [this] { sendCode(); });
    emailSubscription_ = email_.subscribe([this](const std::string& text) {
        // Typed text is already in the input when this runs. Setting it again would move the
        // cursor to the end, so only a differing text, changed from elsewhere, is written.
        if (form_ == SignInForm::compact && emailInput_->text().toStdString() != text)
            emailInput_->setText(QString::fromStdString(text));
        refreshSend();
    });
    // Needs the send button, and the handlers above may run only once it exists, so this comes
    // after both forms are built.
    refreshSend();

    if (browser_) {
        browserSubscription_ = browser_->running.subscribe([this](bool) { refreshBrowser(); });
        handlerSubscription_ =
            browser_->handler.subscribe([this](Platform::CallbackHandlerState) { refreshBrowser(); });
    }
    refreshBrowser();

    // The view is passed as an argument, not captured: a coroutine keeps its parameters in its own
    // frame, while the captures of this temporary lambda would be gone after the first suspension.
    ownTasks_.launch([](SignInChoices* self) -> Platform::Task<void> {
        const bool installed = co_await self->model_.tavoInstalled();
        self->showMainApp(installed);
    }(this));
}

// Runs once, from the constructor's task. A second call with true would insert another tavo button
// and caption.
void SignInChoices::showMainApp(bool installed) {
    knowsMainApp_ = true;
    if (!installed) return;
    tavoButton_ = new TavoButton(theme_, ButtonVariant::primary, "sign in with tavo", this);
    connect(tavoButton_, &QAbstractButton::clicked, this, [this] { model_.signInWithTavo(); });
    tavoCaption_ = new TavoText(theme_, "", TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this);
    column_->insertWidget(0, tavoButton_, 0, Qt::AlignLeft);
    column_->insertWidget(1, tavoCaption_);
    waitingSubscription_ = model_.waitingForTavo.subscribe([this](bool) { refreshCaption(); });
    refreshCaption();

    // With the main app there, Apple is the second choice.
    auto* secondary = new TavoButton(theme_, ButtonVariant::secondary, "sign in with Apple", this);
    secondary->setObjectName("signInWithApple");
    connect(secondary, &QAbstractButton::clicked, this, [this] { tasks_.launch(model_.signInWithApple()); });
    delete column_->replaceWidget(appleButton_, secondary);  // the old item is ours
    // deleteLater waits for the event loop, so the old button is hidden at once to keep it from
    // showing beside its replacement.
    appleButton_->hide();
    appleButton_->deleteLater();
    appleButton_ = secondary;
    // The new Apple button starts enabled; this applies the handler's present state to it.
    refreshBrowser();
    updateGeometry();
}

// The text goes to the model as typed; trimming only decides whether the full form's button is
// enabled.
void SignInChoices::sendCode() { tasks_.launch(model_.sendCode(email_.get())); }

void SignInChoices::refreshSend() {
    const auto& text = email_.get();
    // Two spaces enable the button in the compact form but not in the full one, which ignores
    // blanks at the ends.
    sendButton_->setEnabled(form_ == SignInForm::compact ? !text.empty() : !trimmedSpacesAndTabs(text).empty());
}

void SignInChoices::refreshCaption() {
    tavoCaption_->setText(model_.waitingForTavo.get() ? "open tavo and sign in there; tavo helper follows."
                                                      : "tavo on this computer signs tavo helper in. nothing to type.");
}

void SignInChoices::refreshBrowser() {
    const bool waiting = browser_ && browser_->running.get();
    browserLine_->setVisible(waiting);
    browserCancel_->setVisible(waiting);
    // A sign-in through the browser could never come back: the e-mailed code
    // is offered in its place.
    const bool cannotReturn = browser_ && browser_->handler.get() == Platform::CallbackHandlerState::unavailable;
    appleButton_->setEnabled(!cannotReturn);
    handlerLine_->setVisible(cannotReturn);
    codeInstead_->setVisible(cannotReturn);
}

}  // namespace tavo_helper
