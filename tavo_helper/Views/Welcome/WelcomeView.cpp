/*
 * Builds the content of the welcome window and keeps it in step with the model. The constructor
 * lays out the fixed parts once, while the section in the middle belongs to one sign-in state and
 * is replaced whole when the model publishes a different one. Button clicks and keys go out to the
 * model or to the caller's actions; the results come back through subscriptions, which call the
 * refresh methods. The typed e-mail and code live in the view and not in the section, so they
 * outlast each rebuild.
 */
#include "tavo_helper/Views/Welcome/WelcomeView.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/FocusOnShow.h"
#include "tavo_helper/Views/Components/TavoBanner.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Menu/MenuBarMark.h"
#include "tavo_helper/Views/SignIn/SignInChoices.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;
using SignIn = HelperModel::SignIn;

namespace {

// The mark on a rounded tile of the surface colour, as the hint shows it.
class MarkTile : public QWidget {
public:
    // The side is 34: the 18-pixel mark with 8 pixels on either side, which is the offset
    // paintEvent draws it at. Change these numbers together or the mark leaves the centre.
    explicit MarkTile(Theme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {
        setFixedSize(16 + 18, 16 + 18);
        setAccessibleName({});
        // Colours are looked up at each paint, so a change of appearance needs no more than a
        // repaint.
        subscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto appearance = theme_.appearance.get();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dynamicColor(appearance, TavoColor::surface));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
        painter.drawPixmap(8, 8, menuBarMark(dynamicColor(appearance, TavoColor::text), 18, devicePixelRatioF()));
    }

private:
    Theme& theme_;
    Platform::Subscription subscription_;
};

}  // namespace

// The section goes into the column by position, so the order in which the fixed parts are added
// here matters to buildSection().
WelcomeView::WelcomeView(Theme& theme, HelperModel& model, WelcomeActions actions, QWidget* parent)
    : QWidget(parent), theme_(theme), model_(model), actions_(std::move(actions)), tasks_(model.executor()) {
    setFixedWidth(460);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(16);

    column_->addWidget(new TavoText(theme_, "tavo helper", TavoType::title, TavoColor::text, TextWrap::none, this));
    // Without a key source, or while no key is bound, this gives an empty string, and introText()
    // then leaves the key out.
    const auto hotKey = [this] { return actions_.hotKey ? QString::fromStdString(actions_.hotKey->get()) : QString(); };
    intro_ = new TavoText(theme_, introText(hotKey()), TavoType::body, TavoColor::text, TextWrap::wrap, this);
    column_->addWidget(intro_);

    auto* hintRow = new QHBoxLayout;
    hintRow->setSpacing(12);
    hintRow->addWidget(new MarkTile(theme_, this), 0, Qt::AlignTop);
    hint_ = new TavoText(theme_, hintText, TavoType::callout, TavoColor::textMuted, TextWrap::wrap, this);
    hintRow->addWidget(hint_, 1, Qt::AlignTop);
    column_->addLayout(hintRow);

    banner_ = new TavoBanner(theme_, "", this);
    column_->addWidget(banner_);
    column_->addStretch(0);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    doneButton_ = new TavoButton(theme_, ButtonVariant::quiet, "done", this);
    doneButton_->setAccessibleName("done");
    connect(doneButton_, &QAbstractButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    bottom->addWidget(doneButton_);
    column_->addLayout(bottom);

    // The first section is built directly, because refresh() builds only when the state differs
    // from shownState_ and would find them equal here.
    shownState_ = model_.signIn.get();
    buildSection();
    refreshProblem();
    refresh();

    signInSubscription_ = model_.signIn.subscribe([this](const SignIn& state) {
        // A sign-in after a code was tried here goes on to the import.
        if (state.state == SignIn::Case::signedIn && importAfterSignIn) {
            // Cleared before the call, so that one tried code opens the import once, even if the
            // state is published again meanwhile.
            importAfterSignIn = false;
            if (actions_.showImport) actions_.showImport();
        }
        refresh();
    });
    problemSubscription_ = model_.problem.subscribe([this](const auto&) { refreshProblem(); });
    // Each edit of the code decides anew whether the verify button can be pressed.
    codeSubscription_ = code.subscribe([this](const std::string&) { refreshVerify(); });
    appearanceSubscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
    // The desktop may bind the key, or another one, while the window shows.
    if (actions_.hotKey)
        hotKeySubscription_ = actions_.hotKey->subscribe([this](const std::string& key) {
            intro_->setText(introText(QString::fromStdString(key)));
            if (isVisible()) adjustSize();
        });
}

QString WelcomeView::introText(const QString& hotKey) {
    if (hotKey.isEmpty())
        return "it brings your Apple Notes into tavo, and its quick capture takes a thought from anywhere on your "
               "computer.";
    return "it brings your Apple Notes into tavo, and " + hotKey +
           " captures a thought from anywhere on your computer.";
}

// Rebuilds the section only on a real change of state, so showing the window again keeps the
// present widgets. The hint is set each time, since nothing announces that the tray's mark came or
// went.
void WelcomeView::refresh() {
    const auto state = model_.signIn.get();
    if (!(state == shownState_)) {
        shownState_ = state;
        buildSection();
    }
    // Without a markVisible action the mark counts as hidden, and the hint gets its longer form.
    const bool visible = actions_.markVisible && actions_.markVisible();
    hint_->setText(QString(hintText) + (visible ? "" : hiddenMarkText));
}

void WelcomeView::buildSection() {
    if (section_) {
        // The old section may be running the call that changed the state.
        section_->hide();
        column_->removeWidget(section_);
        section_->deleteLater();
    }
    // These point into the old section, which is on its way out. refreshVerify() and
    // keyPressEvent() test them for null to learn which state is on show, so they must be cleared
    // before the new section sets its own.
    choices_ = nullptr;
    codeField_ = nullptr;
    verifyButton_ = otherEmailButton_ = importButton_ = nullptr;
    section_ = new QWidget(this);
    auto* stack = new QVBoxLayout(section_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    switch (shownState_.state) {
        case SignIn::Case::signedIn:
            importButton_ = new TavoButton(theme_, ButtonVariant::primary, "import from Apple Notes", section_);
            connect(importButton_, &QAbstractButton::clicked, this, [this] {
                if (actions_.showImport) actions_.showImport();
            });
            stack->addWidget(importButton_, 0, Qt::AlignLeft);
            break;
        case SignIn::Case::signedOut:
            stack->addWidget(new TavoText(theme_, "sign in to import your Apple Notes", TavoType::headline,
                                          TavoColor::text, TextWrap::wrap, section_));
            choices_ = new SignInChoices(theme_, model_, tasks_, email, "send code", SignInForm::full, actions_.browser,
                                         section_);
            stack->addWidget(choices_);
            focusOnShow(*section_, choices_->emailInput());
            break;
        case SignIn::Case::codeSent: {
            codeField_ =
                new TavoField(theme_, QString::fromStdString("the code sent to " + shownState_.email), code, section_);
            codeField_->setSubmit([this] {
                // Set before verify() runs, so that keyPressEvent() knows the Return that follows
                // has already been used.
                fieldSubmitted_ = true;
                verify();
            });
            stack->addWidget(codeField_);
            focusOnShow(*section_, codeField_->input());
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            verifyButton_ = new TavoButton(theme_, ButtonVariant::primary, "sign in and import", section_);
            connect(verifyButton_, &QAbstractButton::clicked, this, [this] { verify(); });
            otherEmailButton_ = new TavoButton(theme_, ButtonVariant::quiet, "use another email", section_);
            connect(otherEmailButton_, &QAbstractButton::clicked, this, [this] { useAnotherEmail(); });
            row->addWidget(verifyButton_);
            row->addWidget(otherEmailButton_);
            row->addStretch(1);
            stack->addLayout(row);
            // The code may still hold text from an earlier section, so the new button takes its
            // enabled state from it at once.
            refreshVerify();
            break;
        }
    }
    // Position 2 follows the title (0) and the intro (1), which puts the section above the hint
    // row. Another part added before the hint row would shift this.
    column_->insertWidget(2, section_);
    // Qt leaves a child hidden when it is added to a parent already on screen, so the section is
    // shown explicitly.
    section_->show();
    if (isVisible()) adjustSize();
}

// The flag is raised before the call starts, because the sign-in can be published while verifyCode
// is still awaited. The lambda captures nothing and takes the view as a parameter: a coroutine
// copies its parameters into its frame, whereas captures would go with the temporary lambda.
void WelcomeView::verify() {
    importAfterSignIn = true;
    tasks_.launch([](WelcomeView* self) -> Platform::Task<void> {
        co_await self->model_.verifyCode(self->code.get());
        self->code.set("");
    }(this));
}

void WelcomeView::refreshVerify() {
    if (!verifyButton_) return;
    // Line breaks count as text here; only spaces and tabs do not.
    const auto& text = code.get();
    // Empty text finds no other character either, so "" and " \t" both disable the button, while
    // "\n" enables it.
    const bool blank = text.find_first_not_of(" \t") == std::string::npos;
    verifyButton_->setEnabled(!blank);
}

// When the problem clears, the banner is only hidden and keeps its old words until the next
// problem sets new ones.
void WelcomeView::refreshProblem() {
    const auto& problem = model_.problem.get();
    banner_->setVisible(problem.has_value());
    if (problem) banner_->setText(QString::fromStdString(*problem));
}

// The section is not touched here; it changes when the model publishes the new sign-in state.
void WelcomeView::useAnotherEmail() { model_.signOutByChoice(); }

void WelcomeView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        doneButton_->click();
        return;
    }
    // The field's own Return (its submit) comes here too once it is done: it
    // must not run the action a second time.
    const bool submitted = std::exchange(fieldSubmitted_, false);
    if (!submitted && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // At most one of the two buttons exists, since each is built in its own state. While
        // signed out there is neither, and the key goes on to the base class.
        if (importButton_) {
            importButton_->click();
            return;
        }
        if (verifyButton_ && verifyButton_->isEnabled()) {
            verifyButton_->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void WelcomeView::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

// setFixedWidth() makes the minimum width 460. The height is asked of the layout at that width,
// because wrapped texts grow taller as they get narrower.
QSize WelcomeView::sizeHint() const {
    const int width = minimumWidth();
    if (layout() && layout()->hasHeightForWidth()) return {width, layout()->totalHeightForWidth(width)};
    return {width, QWidget::sizeHint().height()};
}

void WelcomeView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::bg));
}

}  // namespace tavo_helper
