/*
 * Draws the import as one screen for each stage of the model, and builds that screen anew whenever
 * the model, the sign-in, the private notes or the appearance change. The constructor's
 * subscriptions all lead to rebuild(), which makes the screen for the current stage, puts it in
 * place and leaves the old one to be deleted later. Buttons mostly call the model, whose
 * observables then bring the next redraw. What must outlast a redraw, such as a half-typed phrase
 * or an opened section, is kept in members of the view. Slow work runs as coroutines in the view's
 * scope.
 */
#include "tavo_helper/Views/Import/ImportView.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Import/ImportTexts.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/FocusOnShow.h"
#include "tavo_helper/Views/Components/SubmitOnReturn.h"
#include "tavo_helper/Views/Components/TavoBanner.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"
#include "tavo_helper/Views/Import/ImportResultView.h"
#include "tavo_helper/Views/Import/ImportViewParts.h"
#include "tavo_helper/Views/Import/PersonCountWriter.h"
#include "tavo_helper/Views/Permissions/KeychainWaitLine.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;
using namespace ImportViewParts;
using Stage = ImportModel::Stage;
using State = ZorurAza::PersonKeys::State;

namespace {

// The parameter keeps the model for as long as the refresh runs.
Platform::Task<void> refreshPrivateNotes(std::shared_ptr<HelperModel> helper) {
    co_await helper->refreshPrivateNotes();
}

// The permission cards as this system has them: there is no settings place
// to send the person to, so each says what to do in words.
struct Card {
    std::string title;
    std::string sentence;
    std::string action;
    ImportModel::CardAction does;
};

// The order of the tests matters. Granted gives no card, and the database permission is handled
// before the denied state is looked at, so it has the same card whether it was refused or not yet
// given. Only the permission to read through Apple Notes has separate wording for a refusal.
std::optional<Card> cardFor(ImportModel::Permission permission, ImportModel::PermissionState state) {
    if (state == ImportModel::PermissionState::granted) return std::nullopt;
    if (permission == ImportModel::Permission::fullDiskAccess)
        return Card{
            "let tavo helper read Apple Notes' own database",
            "with it, checklists arrive with their ticks. tavo helper reads it from Library/Group "
            "Containers/group.com.apple.notes/NoteStore.sqlite in your home folder; copy it there from the Mac, "
            "or go on without it.",
            "check again", ImportModel::CardAction::openSettings};
    if (state == ImportModel::PermissionState::denied)
        return Card{"Apple Notes did not let tavo helper read it",
                    "allow tavo helper to control Apple Notes, then try again.", "try again",
                    ImportModel::CardAction::ask};
    return Card{"let tavo helper read Apple Notes", "tavo helper reads your notes through Apple Notes itself.",
                "continue", ImportModel::CardAction::ask};
}

QFrame* divider(Theme& theme) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // name() writes the colour as #rrggbb without alpha, which loses nothing here because
    // dynamicColor gives opaque colours.
    line->setStyleSheet("background:" + dynamicColor(theme.appearance.get(), TavoColor::border).name() +
                        ";border:none;");
    return line;
}

// The holder has no parent yet; it gets one when the caller puts it into a layout or a scroll
// area, and until then nothing owns it. Null items are skipped, so a caller may pass one that does
// not apply.
QWidget* column(int spacing, std::initializer_list<QWidget*> items = {}) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (auto* item : items)
        if (item) layout->addWidget(item);
    return holder;
}

// The cast is not checked: pass only widgets made by column(), whose layout is known to be a
// QVBoxLayout.
QVBoxLayout* columnOf(QWidget* holder) { return static_cast<QVBoxLayout*>(holder->layout()); }

// A bordered list of rows, at least `minimum` points high.
QScrollArea* borderedList(Theme& theme, QWidget* rows, int minimum, std::optional<int> maximum) {
    auto* list = new QScrollArea;
    list->setWidgetResizable(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet("QScrollArea{border:1px solid " +
                        dynamicColor(theme.appearance.get(), TavoColor::border).name() + ";}");
    list->setMinimumHeight(minimum);
    // Without a maximum the list may grow into the height its layout gives it; with one, longer
    // contents scroll.
    if (maximum) list->setMaximumHeight(*maximum);
    list->setWidget(rows);
    return list;
}

// The field starts with the text in `bound` and writes each edit back to it, so a redraw in the
// middle of typing makes a new field with the same text. `bound` is held by reference and has to
// outlive the field, which is why the callers pass members of the view.
QLineEdit* secureField(const std::string& placeholder, std::string& bound) {
    auto* field = new QLineEdit(QString::fromStdString(bound));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(QString::fromStdString(placeholder));
    field->setAccessibleName(QString::fromStdString(placeholder));
    QObject::connect(field, &QLineEdit::textChanged, field,
                     [&bound](const QString& text) { bound = text.toStdString(); });
    return field;
}

}  // namespace

// `theme` and `model` are kept as references and must outlive the view, while the helper is
// shared. The executor is read through helper_, since the parameter has been moved from by then;
// helper_ therefore has to be initialised before scope_, which depends on the order the members
// are declared in.
ImportView::ImportView(Theme& theme, ImportModel& model, std::shared_ptr<HelperModel> helper,
                       std::function<void()> close, std::function<void(QString)> setTitle, QWidget* parent)
    : QWidget(parent),
      theme_(theme),
      model_(model),
      helper_(std::move(helper)),
      close_(std::move(close)),
      setTitle_(std::move(setTitle)),
      texts_(personCountWriter()),
      scope_(helper_->executor()) {
    // The screen scrolls rather than squeeze: a screen taller than the window
    // (the chooser with its locked notes open) keeps every text whole.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Kept in a member too, because rebuild() measures the content through it.
    auto* scroll = scroll_ = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    layout_ = new QVBoxLayout(content);
    layout_->setContentsMargins(16, 16, 16, 16);
    layout_->setSpacing(16);
    // setWidget switches the content's autoFillBackground on, so the flag is cleared after this
    // call and not before.
    scroll->setWidget(content);
    // The view's own background shows through the scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    setMinimumSize(460, 360);

    // One generic lambda serves observables of different value types. It ignores the value it is
    // handed, because rebuild() reads everything it needs from the model and the helper again.
    auto redraw = [this](const auto&) { rebuild(); };
    subscriptions_.push_back(model_.stage.subscribe(redraw));
    subscriptions_.push_back(model_.folders.subscribe(redraw));
    subscriptions_.push_back(model_.chosen.subscribe(redraw));
    subscriptions_.push_back(model_.survey.subscribe(redraw));
    subscriptions_.push_back(model_.surveying.subscribe(redraw));
    subscriptions_.push_back(model_.surveyFailed.subscribe(redraw));
    subscriptions_.push_back(model_.withoutAccess.subscribe(redraw));
    subscriptions_.push_back(model_.waitingForSettings.subscribe(redraw));
    subscriptions_.push_back(model_.privateProblem.subscribe(redraw));
    subscriptions_.push_back(model_.phraseOnly.subscribe(redraw));
    subscriptions_.push_back(model_.nowOpen.subscribe(redraw));
    subscriptions_.push_back(model_.bringingIn.subscribe(redraw));
    subscriptions_.push_back(helper_->signIn.subscribe(redraw));
    // This value also decides the window's title, so the title is sent out along with the redraw.
    subscriptions_.push_back(model_.importedBefore.subscribe([this](bool) {
        if (setTitle_) setTitle_(title());
        rebuild();
    }));
    subscriptions_.push_back(helper_->privateNotes.subscribe([this](State) {
        // A new state asks again whether a phrase opens the key.
        phraseChecked_ = false;
        rebuild();
    }));
    // update() repaints the background, which paintEvent draws with the current colour. The
    // screens need the rebuild as well, because their colours were fixed when they were made.
    subscriptions_.push_back(theme_.appearance.subscribe([this](Platform::Appearance) {
        update();
        rebuild();
    }));
    // Gives the view a screen before it is shown; the model itself is not started until showEvent.
    rebuild();
}

// The subscriptions go first, while the other members still exist, so no change that arrives
// during destruction can call rebuild() on a view that is partly gone.
ImportView::~ImportView() { subscriptions_.clear(); }

QString ImportView::title() const {
    return model_.importedBefore.get() ? "update from Apple Notes" : "import from Apple Notes";
}

// Runs at every showing, not just the first, so a window that is hidden and shown again sends its
// title and starts the model again.
void ImportView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (setTitle_) setTitle_(title());
    model_.start();
}

void ImportView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::bg));
}

// False both when private notes were never set up and when they are set up but locked;
// privateNotesSection() tells those two apart.
bool ImportView::privateNotesOpen() const { return helper_->privateNotes.get() == State::unlocked; }

// Replaces the whole screen instead of changing parts of it. The new screen is made first, from
// the present state, and then takes the old one's place. Each stage has to give a widget, an empty
// one if need be, since `next` is used without a null check. Whatever a screen must remember has
// to be in a member, because its widgets are gone after the next change.
void ImportView::rebuild() {
    QWidget* next = nullptr;
    switch (model_.stage.get().is) {
        case Stage::Case::permission:
            next = permissionScreen();
            break;
        case Stage::Case::loading:
            next = loadingScreen();
            break;
        case Stage::Case::choosing:
            next = chooserScreen();
            break;
        case Stage::Case::importing:
            next = importingScreen();
            break;
        case Stage::Case::stopped:
            next = stoppedScreen();
            break;
        case Stage::Case::blocked:
            next = blockedScreen();
            break;
        case Stage::Case::done:
            next = doneScreen();
            break;
        case Stage::Case::noAppleNotes:
            next = noAppleNotesScreen();
            break;
    }
    // There is no old screen on the first call, from the constructor.
    if (screen_) {
        layout_->removeWidget(screen_);
        // Hidden before it loses its parent, since a widget without a parent counts as a window of
        // its own.
        screen_->hide();
        // Later: the redraw may come from a button of the old screen.
        screen_->setParent(nullptr);
        screen_->deleteLater();
    }
    screen_ = next;
    layout_->addWidget(screen_, 1);
    screen_->show();
    // A final screen of one sentence takes the height it needs, not the
    // chooser's: the window shrinks to it.
    const bool sized = model_.stage.get().is == Stage::Case::noAppleNotes;
    // Zero lifts the least height set in the constructor, which would stop the window from
    // shrinking; every other stage puts the 360 back.
    setMinimumHeight(sized ? 0 : 360);
    if (sized) {
        // The new screen was only just added, so the layout is worked out now for the height below
        // to include it.
        layout_->activate();
        // This is -1 when nothing in the content depends on the width; the size hint is used then.
        const int needed = scroll_->widget()->heightForWidth(width());
        auto* shown = window();
        // The window's own layout keeps the least height it took from the
        // screen before until it is worked out again; a resize before then
        // stops at that height.
        if (shown != this && shown->layout()) shown->layout()->activate();
        // The last term is the height the window has beyond this view. With a view of 500 in a
        // window of 540, a screen that needs 120 makes the window 160 high. When the view is
        // itself the window, the term is 0.
        shown->resize(shown->width(),
                      (needed > 0 ? needed : scroll_->widget()->sizeHint().height()) + (shown->height() - height()));
    }
}

// Shows the card for the permission the model is stopped at. The database permission gets two more
// ways on, reopening the helper or going on without the database, while the other permission has
// just its card.
QWidget* ImportView::permissionScreen() {
    const auto& stage = model_.stage.get();
    auto* screen = column(12);
    auto card = cardFor(stage.permission, stage.state);
    if (!card) return screen;  // granted: nothing until the model moves on
    auto* layout = columnOf(screen);
    auto* body = column(8, {text(theme_, card->title, TavoType::headline, TavoColor::text),
                            text(theme_, card->sentence, TavoType::caption, TavoColor::textMuted)});
    if (model_.waitingForSettings.get())
        columnOf(body)->addWidget(text(theme_, "tavo helper looks for it every second; this window moves on by itself.",
                                       TavoType::caption, TavoColor::textMuted));
    // Copied because `stage` refers to the model's current value, which may have changed by the
    // time the button is clicked.
    const auto permission = stage.permission;
    const auto does = card->does;
    columnOf(body)->addWidget(
        spread(nullptr, button(theme_, card->action, ButtonVariant::primary,
                               [this, permission, does] { model_.actOnCard(permission, does); })));
    auto* surface = new QFrame;
    // The leading dot limits the rule to plain QFrame objects. QLabel derives from QFrame, so
    // without the dot labels inside the card would get the background and the rounded corners too.
    surface->setStyleSheet(".QFrame{background:" + dynamicColor(theme_.appearance.get(), TavoColor::surface).name() +
                           ";border-radius:12px;}");
    auto* inside = new QVBoxLayout(surface);
    inside->setContentsMargins(16, 16, 16, 16);
    inside->addWidget(body);
    layout->addWidget(surface);
    if (permission == ImportModel::Permission::fullDiskAccess) {
        layout->addWidget(text(theme_, "already there? quit and reopen tavo helper; this window opens again.",
                               TavoType::caption, TavoColor::textMuted));
        layout->addWidget(spread(button(theme_, "reopen tavo helper", ButtonVariant::secondary,
                                        [this] {
                                            scope_.launch([helper = helper_]() -> Platform::Task<void> {
                                                co_await helper->relaunchForImport();
                                            });
                                        }),
                                 nullptr));
    }
    layout->addStretch();
    if (permission == ImportModel::Permission::fullDiskAccess)
        layout->addWidget(
            spread(nullptr, button(theme_, "continue without Apple Notes' own database", ButtonVariant::quiet, [this] {
                       // The choice is stored before start() is called below, so it is already in
                       // place when the model begins again.
                       helper_->defaults().set(ImportModel::withoutAccessKey, true);
                       // This is one of the values that redraw the view, so the screen with this
                       // button may be replaced before the handler has finished. The old screen is
                       // deleted with deleteLater, which keeps the button alive until control is
                       // back in the event loop.
                       model_.waitingForSettings.set(false);
                       // No drag tile on this system: nothing to close.
                       model_.start();
                   })));
    return screen;
}

QWidget* ImportView::loadingScreen() {
    auto* screen = column(0);
    auto* layout = columnOf(screen);
    // Equal stretches above and below keep the progress line in the middle.
    layout->addStretch();
    layout->addWidget(progress(theme_, "reading your Apple Notes folders", TavoColor::textMuted, false));
    layout->addStretch();
    return screen;
}

QWidget* ImportView::folderList() {
    auto* rows = column(0);
    auto* layout = columnOf(rows);
    layout->setContentsMargins(8, 4, 8, 4);
    for (const auto& folder : model_.folders.get()) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        // The indent comes from the folder's path, so the flat list can show how folders nest.
        row->setContentsMargins(folderIndent(folder.path), 2, 0, 2);
        auto* box = new QCheckBox;
        box->setChecked(model_.chosen.get().contains(folder.id));
        box->setAccessibleName(qt(folder.name));
        // `clicked` reports what the person does and not calls to setChecked, so drawing the boxes
        // from the model does not change the choice. The folder is captured by value because the
        // model's list may be replaced while the box exists.
        QObject::connect(box, &QCheckBox::clicked, box, [this, folder](bool) { model_.toggleFolder(folder); });
        row->addWidget(box);
        row->addWidget(text(theme_, folder.name, TavoType::body, TavoColor::text, false), 1);
        row->addWidget(text(theme_, std::to_string(folder.count), TavoType::body, TavoColor::textMuted, false));
        layout->addWidget(line);
    }
    layout->addStretch();
    return borderedList(theme_, rows, 120, std::nullopt);
}

// The cases are tried in order, and the first that holds is shown: a finished survey, a count
// under way, a failed count, and last no folder chosen. A survey that is present thus wins even if
// one of the flags is set as well. The note about the missing database is separate and can follow
// any of them.
QWidget* ImportView::summaryColumn() {
    auto* summary = column(4);
    auto* layout = columnOf(summary);
    const auto& survey = model_.survey.get();
    if (survey) {
        for (const auto& line : texts_.surveyLines(*survey, privateNotesOpen()))
            layout->addWidget(text(theme_, line, TavoType::body, TavoColor::text));
    } else if (model_.surveying.get()) {
        layout->addWidget(progress(theme_, "counting the notes in these folders", TavoColor::textMuted, true));
    } else if (model_.surveyFailed.get()) {
        layout->addWidget(
            spread(text(theme_, "these folders could not be counted.", TavoType::body, TavoColor::text, false),
                   button(theme_, "count again", ButtonVariant::quiet, [this] { model_.surveyChosen(); })));
    } else {
        layout->addWidget(text(theme_, "choose at least one folder", TavoType::body, TavoColor::textMuted));
    }
    if (model_.withoutAccess.get())
        // No button: there is no settings place here, and the running watch
        // sees the database once it reads.
        layout->addWidget(text(theme_,
                               "without Apple Notes' own database, checklists arrive without their ticks. copy it here "
                               "from the Mac, and the next count sees it.",
                               TavoType::caption, TavoColor::textMuted));
    return summary;
}

// Puts the folder list, the locked notes and the import button on one screen. Everything that
// depends on counts waits for a survey; until there is one, the locked group is absent and the
// button is disabled.
QWidget* ImportView::chooserScreen() {
    auto* screen = column(12);
    auto* layout = columnOf(screen);
    layout->addWidget(text(theme_, model_.importedBefore.get() ? "update from Apple Notes" : "import from Apple Notes",
                           TavoType::title, TavoColor::text));
    layout->addWidget(text(theme_,
                           "choose the folders to bring into tavo. each folder becomes a label; Apple Notes is not "
                           "changed.",
                           TavoType::caption, TavoColor::textMuted));
    const auto& signIn = helper_->signIn.get();
    // The address is part of the sentence, so a signed-in state without one shows nothing.
    if (signIn.state == HelperModel::SignIn::Case::signedIn && !signIn.email.empty())
        layout->addWidget(text(theme_,
                               "into the tavo account " + signIn.email +
                                   ". not the one you imported into before? sign out from the menu and sign in with "
                                   "that one first.",
                               TavoType::caption, TavoColor::textMuted));
    // The stretch gives the list the spare height, so no stretch is needed at the end of this
    // screen.
    layout->addWidget(folderList(), 1);
    const auto& survey = model_.survey.get();
    if (survey && survey->locked >= 1) layout->addWidget(lockedGroup());
    if (survey && std::any_of(survey->lockedNotes.begin(), survey->lockedNotes.end(),
                              [](const LockedNote& note) { return note.readable; }))
        layout->addWidget(text(theme_,
                               "Apple Notes has to stay open, and these notes have to stay unlocked, until the import "
                               "finishes.",
                               TavoType::caption, TavoColor::textMuted));
    layout->addWidget(divider(theme_));
    const auto title = texts_.importButtonTitle(survey, privateNotesOpen());
    // The button works only when there is a survey and its readNow() is above 0 for the present
    // state of private notes. A choice of folders without a count, or with nothing readable,
    // cannot start a run.
    auto* import = button(theme_, title, ButtonVariant::primary, [this] { model_.runImport(); });
    import->setEnabled(survey && survey->readNow(privateNotesOpen()) > 0);
    layout->addWidget(spread(summaryColumn(), import, 12));
    makeDefault(*screen, *import);
    return screen;
}

// Needs a survey: the optional is dereferenced without a check, and chooserScreen() calls this
// only after testing it.
QWidget* ImportView::lockedGroup() {
    const auto& survey = *model_.survey.get();
    auto* group = column(8);
    auto* layout = columnOf(group);
    layout->addWidget(
        disclosure(theme_, texts_.lockedSummary(survey, privateNotesOpen()), showLocked, TavoType::body, [this] {
            // The flag is a member of the view and not an observable, so nothing redraws by
            // itself; the rebuild has to be asked for.
            showLocked = !showLocked;
            rebuild();
        }));
    // While the group is closed its contents are not built at all, so the phrase check and the
    // keychain line in privateNotesSection() do not start from here either.
    if (!showLocked) return group;

    auto* content = column(8);
    auto* inside = columnOf(content);
    inside->setContentsMargins(0, 8, 0, 0);
    inside->addWidget(text(
        theme_,
        privateNotesOpen()
            ? "Apple Notes has to stay open, and these notes have to stay unlocked, until the import finishes. a "
              "locked note comes into tavo as a private note, readable only on your devices. to bring one in, open it "
              "in Apple Notes with its password, then check again. that changes nothing in Apple Notes. removing its "
              "lock there would also bring it in, but leaves the note unlocked in Apple Notes, readable by anyone at "
              "that Mac, until you lock it again."
            : "Apple Notes has to stay open, and these notes have to stay unlocked, until the import finishes. a "
              "locked note comes into tavo as a private note, readable only on your devices, so private notes must be "
              "open on this computer first.",
        TavoType::caption, TavoColor::textMuted));
    // When private notes are open this adds an empty column.
    inside->addWidget(privateNotesSection());

    auto* rows = column(0);
    columnOf(rows)->setContentsMargins(8, 4, 8, 4);
    for (const auto& note : survey.lockedNotes) {
        auto* icon = new QLabel;
        icon->setPixmap(style()
                            ->standardIcon(note.readable ? QStyle::SP_DialogOpenButton : QStyle::SP_DialogNoButton)
                            .pixmap(12, 12));
        icon->setAccessibleName(note.readable ? "lock.open" : "lock");
        auto* state = new QWidget;
        auto* stateLine = new QHBoxLayout(state);
        stateLine->setContentsMargins(0, 0, 0, 0);
        stateLine->setSpacing(4);
        stateLine->addWidget(icon);
        stateLine->addWidget(
            text(theme_, note.readable ? "open" : "closed", TavoType::caption, TavoColor::textMuted, false));
        columnOf(rows)->addWidget(
            spread(column(4, {text(theme_, note.name, TavoType::body, TavoColor::text, false),
                              text(theme_, note.folder, TavoType::caption, TavoColor::textMuted, false)}),
                   state));
    }
    columnOf(rows)->addStretch();
    // The list stays between 80 and 140 high and scrolls beyond that, so many locked notes do not
    // push the import button far down.
    inside->addWidget(borderedList(theme_, rows, 80, 140));
    // With 5 locked notes of which 2 are open this reads "2 of 5 open in Apple Notes". The button
    // repeats the survey of the chosen folders, which is what refreshes the open and closed marks.
    inside->addWidget(
        spread(text(theme_,
                    texts_.formattedCount(survey.openLocked()) + " of " + texts_.formattedCount(survey.locked) +
                        " open in Apple Notes",
                    TavoType::caption, TavoColor::textMuted, false),
               button(theme_, "check which are open", ButtonVariant::quiet, [this] { model_.surveyChosen(); })));
    layout->addWidget(content);
    return group;
}

// What is offered depends on the state. Open private notes need nothing, and unset ones can be set
// up with or without a recovery phrase. In any other state they exist but are not open, so the
// person gets a phrase field if a phrase opens them, and otherwise a line that waits for the
// keychain.
QWidget* ImportView::privateNotesSection() {
    auto* section = column(8);
    auto* layout = columnOf(section);
    const auto state = helper_->privateNotes.get();
    if (state == State::unlocked) return section;
    if (state == State::unset) {
        layout->addWidget(text(theme_,
                               "private notes are readable only on your devices, locked with your login password on "
                               "this computer. if you lose every device, they cannot be recovered unless you also set "
                               "a recovery phrase.",
                               TavoType::caption, TavoColor::text));
        layout->addWidget(spread(button(theme_, "set up private notes", ButtonVariant::secondary,
                                        [this] {
                                            scope_.launch([this]() -> Platform::Task<void> {
                                                co_await model_.setUpPrivateNotesWithoutPhrase();
                                                // Where the person chose the phrase, or this computer
                                                // could not tell it is them, the phrase is the way on.
                                                if (model_.phraseOnly.get() || model_.privateProblem.get()) {
                                                    // Both flags are set before the rebuild because the
                                                    // new screen reads them: one opens the phrase
                                                    // fields, the other puts the keyboard in the first
                                                    // of them.
                                                    showRecovery = focusPhrase = true;
                                                    rebuild();
                                                }
                                            });
                                        }),
                                 nullptr));
        auto* recovery = new QToolButton;
        recovery->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        recovery->setArrowType(showRecovery ? Qt::DownArrow : Qt::RightArrow);
        recovery->setText(QString::fromStdString(model_.recoveryLabel()));
        recovery->setAutoRaise(true);
        tavoType(*recovery, TavoType::caption);
        QObject::connect(recovery, &QToolButton::clicked, recovery, [this] {
            showRecovery = !showRecovery;
            // Opening the section asks for the focus; closing it withdraws the request, so none is
            // left over for a later redraw.
            focusPhrase = showRecovery;
            rebuild();
        });
        layout->addWidget(recovery);
        if (showRecovery) {
            auto* line = new QWidget;
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            // Both fields are bound to members, so a redraw caused by something else, such as a
            // finished count, keeps what was typed.
            auto* first = secureField("recovery phrase", phrase);
            auto* again = secureField("again", phraseAgain);
            // Return in either field sets up, as the button beside them does,
            // never the screen's import.
            for (auto* field : {first, again})
                submitOnReturn(*field, [this] { setUpWithPhrase(); });
            row->addWidget(first);
            // The request is used up as it is read. Without that, each later redraw would pull the
            // keyboard back to the first field, even while the person types in the second.
            if (std::exchange(focusPhrase, false)) focusOnShow(*line, *first);
            row->addWidget(again);
            row->addWidget(button(theme_, "set up with a recovery phrase", ButtonVariant::secondary,
                                  [this] { setUpWithPhrase(); }));
            layout->addWidget(line);
        }
    } else {
        // The answer arrives later, so this drawing uses the last one known; checkPhrase() redraws
        // if it turns out different.
        checkPhrase();
        if (phraseOpens) {
            layout->addWidget(text(theme_, "enter your recovery phrase to open private notes on this computer.",
                                   TavoType::caption, TavoColor::text));
            auto* line = new QWidget;
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            auto* field = secureField("recovery phrase", phrase);
            submitOnReturn(*field, [this] { unlock(); });
            row->addWidget(field, 1);
            row->addWidget(button(theme_, "open private notes", ButtonVariant::secondary, [this] { unlock(); }));
            layout->addWidget(line);
        } else {
            // The line gets a function that makes a new refresh task at each call. It captures the
            // shared helper and not the view, so it does not depend on the view being alive.
            layout->addWidget(new KeychainWaitLine(theme_, helper_->executor(),
                                                   [helper = helper_] { return refreshPrivateNotes(helper); }));
        }
    }
    // Reached in every state but unlocked, which returned above, so a problem from setting up and
    // one from unlocking both appear here.
    if (const auto& problem = model_.privateProblem.get())
        layout->addWidget(text(theme_, *problem, TavoType::caption, TavoColor::text));
    return section;
}

// Asks once per private-notes state whether a phrase opens the key. The flag is set before the
// coroutine starts, so redraws that happen while it waits do not ask again. It also ends the
// circle in which a rebuild calls this function and its answer calls for a rebuild.
void ImportView::checkPhrase() {
    if (phraseChecked_) return;
    phraseChecked_ = true;
    scope_.launch([this]() -> Platform::Task<void> {
        const bool opens = co_await helper_->isPhraseSet();
        // An unchanged answer needs no redraw, which would only replace fields that may be in use.
        if (opens == phraseOpens) co_return;
        phraseOpens = opens;
        rebuild();
    });
}

// Used by the button and by Return in either field. Both texts are cleared once the attempt is
// over, whether it worked or not, so after a mismatch the person types both again. The rebuild is
// needed for that to show, because a field reads its member only when it is made.
void ImportView::setUpWithPhrase() {
    scope_.launch([this]() -> Platform::Task<void> {
        co_await model_.setUpPrivateNotes(phrase, phraseAgain);
        phrase.clear();
        phraseAgain.clear();
        rebuild();
    });
}

void ImportView::unlock() {
    scope_.launch([this]() -> Platform::Task<void> {
        // The field stays editable while the attempt runs and writes into `phrase`, so the attempt
        // works on its own copy.
        auto typed = phrase;
        // The outcome replaces whatever problem was shown before, so an old message does not stay
        // beside a new attempt.
        model_.privateProblem.set(co_await helper_->tryUnlockPrivateNotes(std::move(typed)));
        phrase.clear();
        rebuild();
    });
}

QWidget* ImportView::importingScreen() {
    auto* screen = column(12);
    auto* layout = columnOf(screen);
    // Bringing in leftovers is tested first: it normally follows an import, so importedBefore can
    // be true as well and would otherwise decide the heading.
    const std::string heading = model_.bringingIn.get()       ? "bringing in what was still to come"
                                : model_.importedBefore.get() ? "updating from Apple Notes"
                                                              : "importing from Apple Notes";
    layout->addWidget(text(theme_, heading, TavoType::title, TavoColor::text));
    layout->addStretch();
    layout->addWidget(progress(theme_, model_.stage.get().text, TavoColor::text, false));
    const auto& survey = model_.survey.get();
    // The reason is optional and may also be empty; both cases are skipped so that no blank line
    // appears.
    if (survey && survey->firstReadReason && !survey->firstReadReason->empty())
        layout->addWidget(text(theme_, *survey->firstReadReason, TavoType::body, TavoColor::text));
    layout->addStretch();
    layout->addWidget(text(theme_,
                           "the result appears here when it finishes. Apple Notes is not changed, and nothing already "
                           "in tavo is imported twice.",
                           TavoType::caption, TavoColor::textMuted));
    return screen;
}

QWidget* ImportView::stoppedScreen() {
    auto* screen = column(16);
    auto* layout = columnOf(screen);
    layout->addWidget(text(theme_, "import paused", TavoType::title, TavoColor::text));
    layout->addWidget(text(theme_, model_.stage.get().text, TavoType::body, TavoColor::text));
    layout->addStretch();
    // Continuing makes the same call as the chooser's import button; this screen passes nothing
    // about where the run stopped.
    auto* go = button(theme_, "continue import", ButtonVariant::primary, [this] { model_.runImport(); });
    layout->addWidget(spread(nullptr, go));
    makeDefault(*screen, *go);
    return screen;
}

QWidget* ImportView::blockedScreen() {
    auto* screen = column(16);
    auto* layout = columnOf(screen);
    layout->addWidget(text(theme_, model_.stage.get().text, TavoType::body, TavoColor::text));
    // Unlike a paused import, a blocked one goes back through start(), not straight into a run.
    layout->addWidget(
        spread(button(theme_, "try again", ButtonVariant::secondary, [this] { model_.start(); }), nullptr));
    layout->addStretch();
    return screen;
}

// The report is dereferenced without a check, so the done stage must carry one. The result view
// gets the values as they are now; when nowOpen or the private notes change, the redraw makes a
// new view with the new ones.
QWidget* ImportView::doneScreen() {
    return new ImportResultView(
        theme_, *model_.stage.get().report, privateNotesOpen(), model_.nowOpen.get(),
        [this] {
            // Set before the run starts, so the importing screen can open with the heading for
            // leftovers.
            model_.bringingIn.set(true);
            model_.runImport();
        },
        [this] {
            if (close_) close_();
        });
}

// rebuild() shrinks the window to this screen, so anything added here also makes that window
// taller.
QWidget* ImportView::noAppleNotesScreen() {
    // A final screen: its sentence and the way out, nothing else.
    auto* screen = column(16);
    auto* layout = columnOf(screen);
    layout->addWidget(text(theme_, ImportModel::noAppleNotesText, TavoType::body, TavoColor::text));
    auto* done = button(theme_, "close", ButtonVariant::primary, [this] {
        // The callback may be empty, in which case the button does nothing.
        if (close_) close_();
    });
    layout->addWidget(spread(nullptr, done));
    layout->addStretch();
    makeDefault(*screen, *done);
    return screen;
}

}  // namespace tavo_helper
