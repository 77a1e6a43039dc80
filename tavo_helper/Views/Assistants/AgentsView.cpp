/*
 * Draws one scrolling column from the observables of the model and the agents, together with a few
 * flags of the view. A change in either leads to redraw, which decides whether the locked section
 * is present and which Shown case fills the body above the banner. The child widgets report back
 * through callbacks that set a flag and redraw, or launch a task in scope_. Tasks that write to
 * the view after waiting hold it by QPointer and test it first.
 */
#include "tavo_helper/Views/Assistants/AgentsView.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoMotion.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Assistants/ChildrenFirst.h"
#include "tavo_helper/Views/Assistants/GrantList.h"
#include "tavo_helper/Views/Assistants/SetUpDisplay.h"
#include "tavo_helper/Views/Components/FocusOnShow.h"
#include "tavo_helper/Views/Components/MotionCurve.h"
#include "tavo_helper/Views/Components/TavoBanner.h"
#include "tavo_helper/Views/Components/TavoField.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;
namespace TavoMotion = ZorurAzaDesign::TavoMotion;
using State = ZorurAza::PersonKeys::State;

AgentsView::AgentsView(Theme& theme, LocalAgents& agents, HelperModel& model, Platform::Workspace& workspace,
                       KeyWaitLine keyWaitLine, QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      agents_(agents),
      model_(model),
      workspace_(workspace),
      keyWaitLine_(std::move(keyWaitLine)),
      scope_(std::make_unique<Platform::TaskScope>(model.executor())) {
    setMinimumSize(420, 360);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window's own background shows through.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(16);
    column_->setAlignment(Qt::AlignTop);
    column_->addWidget(new TavoText(theme_, title, TavoType::title, TavoColor::text, TextWrap::wrap, content));
    column_->addWidget(
        new TavoText(theme_, introduction, TavoType::body, TavoColor::textMuted, TextWrap::wrap, content));
    signInText_ = new TavoText(theme_, signInLine, TavoType::body, TavoColor::text, TextWrap::wrap, content);
    column_->addWidget(signInText_);
    banner_ = new TavoBanner(theme_, QString(), content);
    column_->addWidget(banner_);
    column_->addStretch(1);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turns it on

    // Subscribed only after the texts, the banner and the scroll content exist, because redraw
    // dereferences them. The direct call at the end draws the first state.
    const auto redrawn = [this](const auto&) { redraw(); };
    subscriptions_.push_back(model_.signIn.subscribe(redrawn));
    subscriptions_.push_back(model_.privateNotes.subscribe([this](State) {
        // Read before redraw on purpose: a section that redraw has just created has already asked
        // in drawLocked, and would otherwise ask twice.
        const bool wasShown = locked_ != nullptr;
        redraw();
        // A section that stays on screen asks again when the key's state changes.
        if (wasShown && locked_) askPhraseSet();
    }));
    subscriptions_.push_back(agents_.granted.subscribe(redrawn));
    subscriptions_.push_back(agents_.orvelGrantID.subscribe(redrawn));
    subscriptions_.push_back(agents_.problem.subscribe(redrawn));
    redraw();
}

// The order matters. Tasks and subscriptions end first, so neither can call redraw on a
// half-deleted tree. The children go next, while the members their callbacks reach through `this`
// still exist; QWidget's own destructor would delete them only after those members.
AgentsView::~AgentsView() {
    scope_.reset();
    subscriptions_.clear();
    deleteChildrenFirst(*this);
}

void AgentsView::launch(Platform::Task<void> task) { scope_->launch(std::move(task)); }

QWidget* AgentsView::content() const { return scroll_->widget(); }

// shown_ is the only record of what type body_ has, so these casts hold only as long as drawBody
// changes the two together.
GrantList* AgentsView::list() const { return shown_ == Shown::list ? static_cast<GrantList*>(body_) : nullptr; }
Connect* AgentsView::connectForm() const {
    return shown_ == Shown::connectForm ? static_cast<Connect*>(body_) : nullptr;
}
SetUpDisplay* AgentsView::setUpDisplay() const {
    return shown_ == Shown::setUpTexts ? static_cast<SetUpDisplay*>(body_) : nullptr;
}

QVariantAnimation* AgentsView::transition() const { return transition_; }

void AgentsView::openConnect() {
    connecting_ = true;
    redraw();
}

// Without a grant both conditions are clear and a signed-in view returns to the list; with one,
// the set-up texts take the form's place.
void AgentsView::finishConnect(std::optional<ConnectedGrant> grant) {
    connecting_ = false;
    connected_ = std::move(grant);
    redraw();
}

void AgentsView::finishSetUp() {
    if (connected_) {
        // Wiped, not just let go: the secret lives nowhere after "done".
        std::fill(connected_->secret.begin(), connected_->secret.end(), '\0');
        connected_.reset();
    }
    redraw();
}

void AgentsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs on every show event, so the state is asked for again each time the view comes back on
    // screen.
    launch(appearing(model_, agents_));
}

void AgentsView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::bg));
}

// Takes the model and the agents instead of the view, so nothing here needs a check after a wait.
// The grants are refreshed only once the private notes' refresh has ended.
Platform::Task<void> AgentsView::appearing(HelperModel& model, LocalAgents& agents) {
    co_await model.refreshPrivateNotes();
    co_await agents.refresh();
}

// Signing in comes first, then a new grant, then the open form: with connected_ and connecting_
// both set, the set-up texts win. Signing out leaves both flags alone, so signing in again leads
// back to the same case.
void AgentsView::redraw() {
    const bool signedIn = model_.signIn.get().state == HelperModel::SignIn::Case::signedIn;
    signInText_->setVisible(!signedIn);
    drawLocked(signedIn && model_.privateNotes.get() == State::locked);
    Shown shown = Shown::signInLine;
    if (signedIn) shown = connected_ ? Shown::setUpTexts : connecting_ ? Shown::connectForm : Shown::list;
    drawBody(shown);
    const auto& problem = agents_.problem.get();
    banner_->setVisible(problem.has_value());
    if (problem) banner_->setText(QString::fromStdString(*problem));
}

// Builds, swaps or removes the section so that it matches phraseSet_. That flag starts true, so
// the first build has the phrase field. If the model then answers false, askingPhraseSet redraws,
// lockedForPhrase_ (true) differs from phraseSet_ (false), and the section is rebuilt without the
// field. wasShown was taken before the removal, so this swap doesn't ask again.
void AgentsView::drawLocked(bool show) {
    const bool wasShown = locked_ != nullptr;
    if (locked_ && (!show || lockedForPhrase_ != phraseSet_)) {
        deleteChildrenFirst(*locked_);
        delete locked_;
        locked_ = nullptr;
        phraseField_ = nullptr;
    }
    if (!show) return;
    if (!locked_) {
        auto* content = scroll_->widget();
        locked_ = new QWidget(content);
        lockedForPhrase_ = phraseSet_;
        auto* stack = new QVBoxLayout(locked_);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(8);
        if (phraseSet_) {
            stack->addWidget(new TavoBanner(theme_, lockedWithPhrase, locked_));
            phraseField_ = new TavoField(theme_, "recovery phrase", phrase_, locked_);
            phraseField_->setEntry(FieldEntry::secure);
            // The task receives its own copy of the phrase as it stood at submit, so later typing
            // in the field doesn't change the attempt under way.
            phraseField_->setSubmit([this] { launch(unlocking(model_, phrase_.get(), QPointer<AgentsView>(this))); });
            stack->addWidget(phraseField_);
            focusOnShow(*locked_, phraseField_->input());
        } else {
            stack->addWidget(new TavoBanner(theme_, lockedWithoutPhrase, locked_));
            if (keyWaitLine_) stack->addWidget(keyWaitLine_(locked_));
        }
        // Below the introduction (and the hidden sign-in line).
        column_->insertWidget(column_->indexOf(signInText_) + 1, locked_);
        locked_->show();  // now, not on the layout's queued show
    }
    // The section asks whether a phrase is set each time it comes on screen.
    if (!wasShown) askPhraseSet();
}

void AgentsView::askPhraseSet() { launch(askingPhraseSet(model_, QPointer<AgentsView>(this))); }

// The view may be gone once the model answers, hence the test before its first use. An unchanged
// answer stops here, which spares a redraw.
Platform::Task<void> AgentsView::askingPhraseSet(HelperModel& model, QPointer<AgentsView> view) {
    const bool set = co_await model.isPhraseSet();
    if (!view || view->phraseSet_ == set) co_return;
    view->phraseSet_ = set;
    view->redraw();
}

Platform::Task<void> AgentsView::unlocking(HelperModel& model, std::string phrase, QPointer<AgentsView> view) {
    // As typed: neither trimmed nor checked for emptiness.
    co_await model.unlockPrivateNotes(std::move(phrase));
    // Empties the entered phrase once the attempt has ended, without looking at whether it
    // unlocked anything.
    if (view) view->phrase_.set("");
}

void AgentsView::drawBody(Shown shown) {
    // The same case keeps its widget, so a redraw caused by, say, a new problem text doesn't
    // discard what was entered in the connect form. The list alone is refreshed in place. The
    // sign-in case has no body and falls through harmlessly to its return below.
    if (body_ && shown == shown_) {
        if (auto* grants = list()) grants->update();
        shown_ = shown;
        return;
    }
    // Must be worked out before shown_ is overwritten. List to form and form to set-up texts both
    // give true; set-up texts to list gives false and appears at once.
    const bool formChanged = (shown_ == Shown::connectForm) != (shown == Shown::connectForm);
    if (body_) {
        // deleteLater waits for the event loop, so the old body is hidden now to keep it from
        // sharing the column with its successor.
        body_->hide();
        body_->deleteLater();  // the press that changed it may come from inside
        body_ = nullptr;
    }
    shown_ = shown;
    auto* content = scroll_->widget();
    // Tasks started by a child go into the view's scope, so replacing the body doesn't by itself
    // end them.
    const auto run = [this](Platform::Task<void> task) { launch(std::move(task)); };
    switch (shown) {
        case Shown::signInLine:
            // Leaves body_ null, and skips the fade even when the form was open.
            return;
        case Shown::setUpTexts:
            body_ = new SetUpDisplay(
                theme_, connected_->name, connected_->secret, [this] { finishSetUp(); }, content);
            break;
        case Shown::connectForm:
            body_ = new Connect(
                theme_, agents_, run, [this](auto grant) { finishConnect(std::move(grant)); }, content);
            break;
        case Shown::list:
            body_ = new GrantList(
                theme_, agents_, workspace_, run, [this] { openConnect(); }, content);
            break;
    }
    // Inserting at the banner's index puts the body directly above it and below the locked
    // section, if there is one.
    column_->insertWidget(column_->indexOf(banner_), body_);
    body_->show();
    if (!formChanged) return;
    // Opening and closing the connect form eases in; Reduce Motion fades
    // linearly and quicker.
    const bool reduced = theme_.motion.get() == Platform::Motion::reduced;
    auto* effect = new QGraphicsOpacityEffect(body_);
    effect->setOpacity(0);
    body_->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(body_);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    if (reduced) {
        // The duration is scaled from seconds to the whole milliseconds Qt expects: 0.2 would
        // become 200.
        animation->setDuration(static_cast<int>(TavoMotion::reducedFade.duration * 1000));
        animation->setEasingCurve(QEasingCurve::Linear);
    } else {
        animation->setDuration(static_cast<int>(TavoMotion::standard * 1000));
        animation->setEasingCurve(cubicCurve(TavoMotion::movePoints));
    }
    // The effect is the connection's context object, so the lambda is disconnected when the effect
    // is deleted and can't write to a dead pointer.
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& value) { effect->setOpacity(value.toDouble()); });
    // Removing the effect, which also deletes it, lets the body paint directly again after the
    // fade.
    QObject::connect(animation, &QVariantAnimation::finished, body_,
                     [body = body_] { body->setGraphicsEffect(nullptr); });
    // The animation deletes itself when it stops, and as a child of body_ it also goes if the body
    // is replaced midway; the QPointer turns null in both cases.
    transition_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace tavo_helper
