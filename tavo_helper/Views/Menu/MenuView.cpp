/*
 * Lays the menu out as one column: on top a section that depends on the sign-in state, below it
 * the rows and lines that last as long as the view. A change of that state throws the section away
 * and builds another; other model changes refresh single lines in place. A typed code is held
 * outside its field, so it survives a rebuild. Rows that lead elsewhere run through a wrapper that
 * reports the choice first, so the panel can hide. While the menu is shown, a timer renews the
 * last-update line, and arrow keys walk the controls in the order they are seen.
 */
#include "tavo_helper/Views/Menu/MenuView.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/FocusOnShow.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"
#include "tavo_helper/Views/Menu/JobsSetting.h"
#include "tavo_helper/Views/Menu/MenuLines.h"
#include "tavo_helper/Views/Menu/MenuRow.h"
#include "tavo_helper/Views/Menu/OpenAtLoginSetting.h"
#include "tavo_helper/Views/SignIn/PlainControls.h"
#include "tavo_helper/Views/SignIn/SignInChoices.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;
using SignIn = HelperModel::SignIn;

namespace {

constexpr int menuWidth = 280;
constexpr int rowInset = 8;  // where a row's title starts inside the row

// A one-pixel line in the border colour, as between the menu's groups.
class Divider : public QWidget {
public:
    // The colour is read at each painting, so the repaint the view asks for when the appearance
    // changes is enough here.
    Divider(Theme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::border));
    }

private:
    Theme& theme_;
};

// `widget` with 8 points of room at either side.
QWidget* padded(QWidget* widget, QWidget* parent) {
    // The holder becomes the widget's parent. To hide a padded widget, hide its parentWidget(): an
    // empty holder left visible would still take the column's spacing.
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(8, 0, 8, 0);
    widget->setParent(holder);
    row->addWidget(widget);
    return holder;
}

// The visible widgets of type T in `root`, in layout order.
template <class T>
void collect(QLayout* layout, std::vector<T*>& found) {
    if (!layout) return;
    for (int i = 0; i < layout->count(); ++i) {
        auto* item = layout->itemAt(i);
        if (auto* widget = item->widget()) {
            // isHidden() rather than isVisible(): children of a menu that is itself closed still
            // count, while a hidden holder drops out with what is inside it.
            if (widget->isHidden()) continue;
            // MenuRow declares no Q_OBJECT, so qobject_cast would not serve for it.
            if (auto* typed = dynamic_cast<T*>(widget)) found.push_back(typed);
            collect(widget->layout(), found);
        } else {
            collect(item->layout(), found);
        }
    }
}

}  // namespace

MenuView::MenuView(Theme& theme, HelperModel& model, MenuActions actions, QWidget* parent)
    : QWidget(parent), theme_(theme), model_(model), actions_(std::move(actions)), tasks_(model.executor()) {
    setFixedWidth(menuWidth);
    // It holds the keyboard while no control does, for the arrow keys.
    setFocusPolicy(Qt::StrongFocus);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(8, 8, 8, 8);
    column_->setSpacing(8);

    problem_ = new TavoText(theme_, "", TavoType::caption, TavoColor::text, TextWrap::wrap, this);
    column_->addWidget(padded(problem_, this));
    column_->addWidget(new Divider(theme_, this));
    openAtLogin_ = new OpenAtLoginSetting(theme_, model_, actions_.openLoginItems, this);
    column_->addWidget(openAtLogin_);
    column_->addWidget(new Divider(theme_, this));
    // Without updates these two rows do not exist, and refreshUpdateRows, which uses both
    // unchecked, is not called.
    if (actions_.updates) {
        readyRow_ = new MenuRow(theme_, "a new version is ready", QString("install now"),
                                closing(actions_.updates->installNow), this);
        std::optional<QString> version;
        if (actions_.updates->versionText) version = QString::fromStdString(*actions_.updates->versionText);
        checkRow_ =
            new MenuRow(theme_, "check for a new version…", version, closing(actions_.updates->checkForUpdates), this);
        column_->addWidget(readyRow_);
        column_->addWidget(checkRow_);
        readySubscription_ = actions_.updates->ready.subscribe([this](bool) { refreshUpdateRows(); });
        refreshUpdateRows();
    }
    column_->addWidget(new MenuRow(theme_, "about tavo helper", std::nullopt, closing(actions_.about), this));
    // No key is shown: the row adds none, and the desktop has no quit key of its own.
    column_->addWidget(new MenuRow(theme_, "quit tavo helper", std::nullopt, closing(actions_.quit), this));

    // Set first, since buildSection chooses what to make by it.
    shownState_ = model_.signIn.get();
    buildSection();
    refreshProblem();

    signInSubscription_ = model_.signIn.subscribe([this](const SignIn& state) {
        // A repeated state must not rebuild: the field being typed in would be replaced under the
        // person.
        if (state == shownState_) return;
        // A code was sent for a new sign-in: the one typed for an earlier
        // sign-in is no part of it.
        if (state.state == SignIn::Case::codeSent) code.set("");
        shownState_ = state;
        buildSection();
    });
    problemSubscription_ = model_.problem.subscribe([this](const auto&) { refreshProblem(); });
    pressedSubscription_ = model_.pressedSync.subscribe([this](bool pressed) {
        if (updateNotesRow_) updateNotesRow_->setTitle(pressed ? "updating notes…" : "update notes now");
    });
    lastUpdateSubscription_ = model_.lastUpdate.subscribe([this](const auto&) { refreshLastUpdate(); });
    aiWaitSubscription_ = model_.aiWait.subscribe([this](const auto&) { refreshWaiting(); });
    appearanceSubscription_ = theme_.appearance.subscribe([this](Platform::Appearance) { update(); });
}

// The tick must not outlive the view, shown or not.
MenuView::~MenuView() { stopTicking(); }

void MenuView::buildSection() {
    if (section_) {
        // The old section may be running the call that changed the state.
        section_->hide();
        column_->removeWidget(section_);
        section_->deleteLater();
    }
    // The theme subscriptions for the old controls end before those controls are deleted.
    themed_.clear();
    // The refresh methods and takeKeyboard read null as "not in this section"; a pointer left over
    // would soon name a deleted widget.
    heading_ = address_ = lastUpdate_ = waiting_ = nullptr;
    choices_ = nullptr;
    codeInput_ = nullptr;
    verifyButton_ = otherEmailButton_ = nullptr;
    updateNotesRow_ = answerRow_ = advancedRow_ = nullptr;
    jobs_ = nullptr;

    section_ = new QWidget(this);
    auto* stack = new QVBoxLayout(section_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    // The sign-in's plain controls and headings start where the rows' titles
    // do, 8 points in: one text column.
    if (shownState_.state != SignIn::Case::signedIn) stack->setContentsMargins(rowInset, 0, rowInset, 0);
    switch (shownState_.state) {
        case SignIn::Case::codeSent: {
            heading_ = new TavoText(theme_, QString::fromStdString("enter the code sent to " + shownState_.email),
                                    TavoType::headline, TavoColor::text, TextWrap::wrap, section_);
            stack->addWidget(heading_);
            codeInput_ = new QLineEdit(section_);
            codeInput_->setPlaceholderText("code");
            // Brings back what was typed if the section is rebuilt. setText does not emit
            // textEdited, so this does not write to `code` again.
            codeInput_->setText(QString::fromStdString(code.get()));
            connect(codeInput_, &QLineEdit::textEdited, this, [this](const QString& text) {
                code.set(text.toStdString());
                verifyButton_->setEnabled(!code.get().empty());
            });
            connect(codeInput_, &QLineEdit::returnPressed, this, [this] { verify(); });
            stack->addWidget(codeInput_);
            focusOnShow(*section_, *codeInput_);
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            verifyButton_ = new QPushButton("sign in", section_);
            verifyButton_->setEnabled(!code.get().empty());
            connect(verifyButton_, &QPushButton::clicked, this, [this] { verify(); });
            otherEmailButton_ = new QPushButton("use another email", section_);
            connect(otherEmailButton_, &QPushButton::clicked, this, [this] { useAnotherEmail(); });
            row->addWidget(verifyButton_);
            row->addWidget(otherEmailButton_);
            row->addStretch(1);
            stack->addLayout(row);
            for (QWidget* control : {static_cast<QWidget*>(codeInput_), static_cast<QWidget*>(verifyButton_),
                                     static_cast<QWidget*>(otherEmailButton_)})
                themed_.push_back(followTheme(*control, theme_));
            break;
        }
        case SignIn::Case::signedOut:
            heading_ =
                new TavoText(theme_, "sign in to tavo", TavoType::headline, TavoColor::text, TextWrap::none, section_);
            stack->addWidget(heading_);
            choices_ = new SignInChoices(theme_, model_, tasks_, email, "send code", SignInForm::compact,
                                         actions_.browser, section_);
            stack->addWidget(choices_);
            focusOnShow(*section_, choices_->emailInput());
            break;
        case SignIn::Case::signedIn: {
            if (!shownState_.email.empty()) {
                address_ = new TavoText(theme_, QString::fromStdString(shownState_.email), TavoType::caption,
                                        TavoColor::textMuted, TextWrap::none, section_);
                stack->addWidget(padded(address_, section_));
            }
            std::optional<QString> hotKey;
            if (!actions_.hotKey.isEmpty()) hotKey = actions_.hotKey;
            stack->addWidget(new MenuRow(theme_, "quick capture", hotKey, closing(actions_.quickCapture), section_));
            stack->addWidget(
                new MenuRow(theme_, "import from Apple Notes…", std::nullopt, closing(actions_.showImport), section_));
            stack->addWidget(
                new MenuRow(theme_, "dates in mail and messages…", std::nullopt, closing(actions_.showMail), section_));
            stack->addWidget(new MenuRow(theme_, "assistants on this computer…", std::nullopt,
                                         closing(actions_.showAgents), section_));
            // The title is read from the present state, as the section may be built while an
            // update is running; later changes come by the subscription.
            updateNotesRow_ = new MenuRow(
                theme_, model_.pressedSync.get() ? "updating notes…" : "update notes now", std::nullopt,
                closing([this] { tasks_.launch(model_.updateNotes(HelperModel::Press::pressed)); }), section_);
            stack->addWidget(updateNotesRow_);
            lastUpdate_ = new TavoText(theme_, "", TavoType::caption, TavoColor::textMuted, TextWrap::wrap, section_);
            stack->addWidget(padded(lastUpdate_, section_));
            waiting_ = new TavoText(theme_, "", TavoType::caption, TavoColor::text, TextWrap::wrap, section_);
            stack->addWidget(padded(waiting_, section_));
            answerRow_ = new MenuRow(theme_, "", std::nullopt, closing([this] { model_.openAIServices(); }), section_);
            stack->addWidget(answerRow_);
            stack->addWidget(new Divider(theme_, section_));
            // Not wrapped in closing: the row folds and unfolds within the menu, which has to stay
            // open.
            advancedRow_ = new MenuRow(
                theme_, "advanced", QString(advancedOpen ? "▾" : "▸"), [this] { setAdvancedOpen(!advancedOpen); },
                section_);
            stack->addWidget(advancedRow_);
            jobs_ = new JobsSetting(theme_, model_, tasks_, phrase, actions_.keychainWaitLine, section_);
            stack->addWidget(padded(jobs_, section_));
            jobs_->parentWidget()->setVisible(advancedOpen);
            stack->addWidget(new Divider(theme_, section_));
            stack->addWidget(
                new MenuRow(theme_, "sign out", std::nullopt, closing([this] { useAnotherEmail(); }), section_));
            refreshLastUpdate();
            refreshWaiting();
            break;
        }
    }
    // Index 0 puts the section above the parts the constructor made, though it is made after them.
    column_->insertWidget(0, section_);
    // A child made while its parent is on screen starts out hidden, and adjustSize would leave it
    // out.
    section_->show();
    // A closed menu is left alone, as MenuPanel::toggle adjusts the size when it opens.
    if (isVisible()) adjustSize();
}

// Either part may be empty: a row without an action still closes the menu. The lambda keeps
// `this`, which holds because the rows are children of the view.
std::function<void()> MenuView::closing(std::function<void()> action) {
    // The menu goes first, so the window the row opens finds the keyboard free.
    return [this, action = std::move(action)] {
        if (actions_.chosen) actions_.chosen();
        if (action) action();
    };
}

// Keeps the flag, the settings and the row's mark in step. The flag is set even when no section
// has the advanced row, and the next signed-in section is built from it.
void MenuView::setAdvancedOpen(bool open) {
    advancedOpen = open;
    if (jobs_) jobs_->parentWidget()->setVisible(open);
    if (advancedRow_) advancedRow_->setDetail(QString(open ? "▾" : "▸"));
    if (isVisible()) adjustSize();
}

void MenuView::refreshLastUpdate() {
    if (!lastUpdate_) return;
    const auto& update = model_.lastUpdate.get();
    lastUpdate_->parentWidget()->setVisible(update.has_value());
    if (!update) return;
    const auto now = actions_.now ? actions_.now() : std::chrono::system_clock::now();
    lastUpdate_->setText(QString::fromStdString(lastUpdateLine(*update, now)));
}

void MenuView::refreshWaiting() {
    if (!waiting_) return;
    const auto& wait = model_.aiWait.get();
    // With three notes and the answer `declined`, the line begins "3 voice notes, waiting for" and
    // the row below reads "AI services in settings…". A reason without a line leaves both hidden.
    const auto line = wait ? voiceNotesWaitingLine(wait->waiting, wait->why) : std::nullopt;
    waiting_->parentWidget()->setVisible(line.has_value());
    if (line) waiting_->setText(QString::fromStdString(*line));
    std::optional<QString> answer;
    if (wait && wait->why == HelperCore::AiWait::unasked) answer = "open tavo to answer…";
    if (wait && wait->why == HelperCore::AiWait::declined) answer = "AI services in settings…";
    answerRow_->setVisible(answer.has_value());
    if (answer) answerRow_->setTitle(*answer);
}

void MenuView::refreshProblem() {
    const auto& problem = model_.problem.get();
    problem_->parentWidget()->setVisible(problem.has_value());
    if (problem) problem_->setText(QString::fromStdString(*problem));
}

void MenuView::refreshUpdateRows() {
    const bool ready = actions_.updates->ready.get();
    readyRow_->setVisible(ready);
    checkRow_->setVisible(!ready);
}

void MenuView::verify() {
    // The code goes as typed; the model trims it.
    tasks_.launch(model_.verifyCode(code.get()));
}

// Serves "sign out" and "use another email" alike. Nothing is redrawn here: the section changes
// when the model's signIn reports the new state.
void MenuView::useAnotherEmail() { model_.signOutByChoice(); }

// The timer fires once, so its callback arms the next one. Stopping first keeps at most one timer
// pending, however often this is called.
void MenuView::startTicking() {
    stopTicking();
    ticking_ = model_.executor().runAfter(tick, [this] {
        // The timer has fired: its id is dropped so that startTicking does not try to cancel it.
        ticking_.reset();
        refreshLastUpdate();
        startTicking();
    });
}

void MenuView::stopTicking() {
    if (ticking_) model_.executor().cancelTimer(*std::exchange(ticking_, std::nullopt));
}

void MenuView::showEvent(QShowEvent* event) {
    // No ticks ran while the menu was closed, so the line may be stale: "just now" may have become
    // a time.
    refreshLastUpdate();
    startTicking();
    QWidget::showEvent(event);
}

void MenuView::hideEvent(QHideEvent* event) {
    stopTicking();
    QWidget::hideEvent(event);
}

QSize MenuView::sizeHint() const {
    // setFixedWidth makes this 280. The height follows from it, since wrapped lines take more rows
    // in a narrow column; a plain size hint could be too low or too high.
    const int width = minimumWidth();
    if (layout() && layout()->hasHeightForWidth()) return {width, layout()->totalHeightForWidth(width)};
    return {width, QWidget::sizeHint().height()};
}

void MenuView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::bg));
}

void MenuView::takeKeyboard() {
    // `choices_` and `codeInput_` are not both set. Without either the view takes the keyboard
    // itself, so arrow keys arrive in keyPressEvent.
    if (choices_)
        choices_->emailInput().setFocus(Qt::PopupFocusReason);
    else if (codeInput_)
        codeInput_->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

std::vector<QWidget*> MenuView::keyboardStops() const {
    std::vector<QWidget*> widgets;
    collect(layout(), widgets);
    // A widget with a focus proxy is skipped, since the keyboard would land on the proxy and not
    // on the widget listed.
    std::vector<QWidget*> stops;
    for (auto* widget : widgets)
        if (widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
            stops.push_back(widget);
    return stops;
}

bool MenuView::focusNextPrevChild(bool next) {
    // The menu's own order, top to bottom, round at either end: the
    // controls were made in another order than they are shown.
    const auto stops = keyboardStops();
    if (stops.empty()) return false;
    const auto* focused = focusWidget();
    const auto at = std::find(stops.begin(), stops.end(), focused);
    QWidget* target = nullptr;
    // No stop has the keyboard, as when the view itself holds it: Down or Tab goes to the first
    // stop, Up or Shift+Tab to the last.
    if (at == stops.end())
        target = next ? stops.front() : stops.back();
    else if (next)
        target = std::next(at) == stops.end() ? stops.front() : *std::next(at);
    else
        target = at == stops.begin() ? stops.back() : *std::prev(at);
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MenuView::keyPressEvent(QKeyEvent* event) {
    // A field passes the arrow keys on: they move between the menu's controls.
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    }
    // Return presses the button the keyboard is on, as in a desktop's menus.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Hidden rows are left out by collect, so this lists what the menu shows, top to bottom; the view
// need not be on screen.
std::vector<QString> MenuView::rowTitles() const {
    std::vector<MenuRow*> rows;
    collect(layout(), rows);
    std::vector<QString> titles;
    for (auto* row : rows)
        titles.push_back(row->title());
    return titles;
}

MenuRow* MenuView::row(const QString& title) const {
    // The first of several rows with the same title wins; null when no shown row has it. The title
    // is matched as it stands, so "update notes now" is not found while a pressed update runs.
    std::vector<MenuRow*> rows;
    collect(layout(), rows);
    for (auto* row : rows)
        if (row->title() == title) return row;
    return nullptr;
}

// QRect's right() and bottom() are the last pixel inside, hence the + 1. On a screen of 1920 by
// 1080 with a menu 280 wide, the right-most x is 1919 + 1 - 280 = 1640: a mark at 1800 gets its
// menu at 1640, and so does a missing mark, at the top of the screen.
QPoint menuPlacement(QSize menu, std::optional<QRect> mark, QRect screen) {
    if (!mark || mark->isEmpty()) return {screen.right() + 1 - menu.width(), screen.top()};
    int x = mark->left();
    x = std::min(x, screen.right() + 1 - menu.width());
    // Applied after the right edge, so on a screen narrower than the menu the left edge wins.
    x = std::max(x, screen.left());
    // A mark from 1050 to 1073 gives y = 1074; with a menu 500 high that passes 1080, so the menu
    // goes to 1050 - 500 = 550.
    int y = mark->bottom() + 1;
    // A tray at the bottom of the screen opens the menu above its mark.
    if (y + menu.height() > screen.bottom() + 1) y = std::max(screen.top(), mark->top() - menu.height());
    return {x, y};
}

}  // namespace tavo_helper
