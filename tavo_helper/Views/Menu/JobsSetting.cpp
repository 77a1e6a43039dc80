/*
 * Shows a switch for running jobs and, when private notes are locked, either a field for the
 * recovery phrase or a caller-supplied wait line. Changes to the model's published fields lead to
 * refresh, which sets what is visible; the key state and each showing also ask the model whether a
 * phrase is set. The phrase lives in an observable handed in from outside, so the field mirrors it
 * in both directions.
 */
#include "tavo_helper/Views/Menu/JobsSetting.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"
#include "tavo_helper/Views/Menu/SettingSwitch.h"
#include "tavo_helper/Views/SignIn/PlainControls.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;
using KeyState = ZorurAza::PersonKeys::State;

JobsSetting::JobsSetting(Theme& theme, HelperModel& model, Platform::TaskScope& tasks,
                         Platform::Observable<std::string>& phrase, WaitLine waitLine, QWidget* parent)
    : QWidget(parent), theme_(theme), model_(model), tasks_(tasks), phrase_(phrase), ownTasks_(model.executor()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    toggle_ = new SettingSwitch(theme, "tidy notes for my other devices", [this](bool on) { model_.setRunsJobs(on); });
    column->addWidget(toggle_);
    column->addWidget(
        new TavoText(theme, explanationText, TavoType::caption, TavoColor::textMuted, TextWrap::wrap, this));

    phraseLine_ = new TavoText(theme, "to do this for private notes too, enter your recovery phrase.",
                               TavoType::caption, TavoColor::text, TextWrap::wrap, this);
    column->addWidget(phraseLine_);
    phraseField_ = new QLineEdit(this);
    phraseField_->setPlaceholderText("recovery phrase");
    phraseField_->setEchoMode(QLineEdit::Password);
    phraseField_->setText(QString::fromStdString(phrase_.get()));
    // textEdited fires for the person's typing but not for setText, so text coming in through
    // phraseSubscription_ is not written back.
    connect(phraseField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { phrase_.set(text.toStdString()); });
    connect(phraseField_, &QLineEdit::returnPressed, this, [this] {
        // Runs in the scope handed in, not in ownTasks_, and takes the model and phrase as
        // parameters instead of capturing the widget. The lambda object is gone after the call, so
        // captures would dangle once the coroutine suspends.
        tasks_.launch([](HelperModel& model, Platform::Observable<std::string>& phrase) -> Platform::Task<void> {
            co_await model.unlockPrivateNotes(phrase.get());
            // Cleared after the model is done, so a phrase typed meanwhile goes too.
            phrase.set("");
        }(model_, phrase_));
    });
    column->addWidget(phraseField_);
    themed_ = followTheme(*phraseField_, theme_);
    if (waitLine) {
        waitLine_ = waitLine(this);
        column->addWidget(waitLine_);
    }

    runsSubscription_ = model_.runsJobs.subscribe([this](bool) { refresh(); });
    keySubscription_ = model_.privateNotes.subscribe([this](KeyState) { askPhraseSet(); });
    phraseSubscription_ = phrase_.subscribe([this](const std::string& text) {
        // Setting equal text would move the cursor to the end at each keystroke, since typing
        // comes back through this subscription.
        if (phraseField_->text().toStdString() != text) phraseField_->setText(QString::fromStdString(text));
    });
    refresh();
}

// Every show asks again, because the answer is not otherwise updated unless the key state
// publishes.
void JobsSetting::showEvent(QShowEvent* event) {
    askPhraseSet();
    QWidget::showEvent(event);
}

void JobsSetting::askPhraseSet() {
    // Draws with the last known answer until the new one arrives.
    refresh();
    // The previous question is cancelled; only the newest answer counts.
    if (asking_) asking_.cancel();
    asking_ = ownTasks_.spawn([](JobsSetting* self) -> Platform::Task<void> {
        const bool set = co_await self->model_.isPhraseSet();
        // Checked before self is touched again, so a cancelled question cannot overwrite a newer
        // answer.
        if ((co_await Platform::currentStopToken()).stop_requested()) co_return;
        self->phraseSet_ = set;
        self->refresh();
    }(this));
}

// With jobs on and notes locked, a set phrase shows the line and field, and an unset one shows the
// wait line if there is one. In all other cases these stay hidden.
void JobsSetting::refresh() {
    const bool runs = model_.runsJobs.get();
    toggle_->show(runs);
    const bool locked = runs && model_.privateNotes.get() == KeyState::locked;
    phraseLine_->setVisible(locked && phraseSet_);
    phraseField_->setVisible(locked && phraseSet_);
    if (waitLine_) waitLine_->setVisible(locked && !phraseSet_);
}

}  // namespace tavo_helper
