/*
 * Shows fixed introductory texts and, below them, one section for the model's present stage,
 * followed by a problem line. The constructor builds the fixed part once and subscribes to the
 * model and the theme; each notice runs rebuildStage, which discards the section and has makeStage
 * build a new one, with makeResults filling in the ready stage. The stage's buttons call the model
 * and leave the section alone, so the screen changes when the model publishes. Only unfolding the
 * found dates is handled in place. Return goes to the button the stage named as its default.
 */
#include "tavo_helper/Views/MailReader/MailReaderView.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "ZorurAzaDesign/TavoTypeStyle.h"
#include "tavo_helper/Mail/MailReaderWords.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Components/TypeStyling.h"
#include "tavo_helper/Views/Permissions/PermissionCardView.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;
using Stage = MailReaderWords::Stage;
using MailAccess = MailReaderWords::PermissionState;

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

TavoText* wrapped(Theme& theme, const QString& text, const ZorurAzaDesign::TavoTypeStyle& style,
                  const ZorurAzaDesign::TavoColorPair& color) {
    return new TavoText(theme, text, style, color, TextWrap::wrap);
}

// The permission card of this computer for the stores' state: Linux has no
// settings place to open, so the card says what to do and has no button.
PermissionCard accessCard(MailAccess access) {
    // Everything except denied maps to notAsked. makeStage lets only those two states through, so
    // no other state is shown as notAsked.
    const auto state = access == MailAccess::denied ? PermissionState::denied : PermissionState::notAsked;
    return *PermissionCard::make(Permission::mailAndMessages, state);
}

// The column's texts sit 8 points in from where the quiet buttons start: a
// quiet button draws its title 8 points inside its own edge, so its words line
// up with the texts above.
constexpr int linkInset = 8;

// Adding `inner` to the layout makes it a child of the holder, so hiding or deleting the holder
// takes the inner widget along.
QWidget* indented(QWidget* inner) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(linkInset, 0, 0, 0);
    line->addWidget(inner);
    return holder;
}

}  // namespace

// The fixed widgets come first, since rebuildStage needs column_, problem_ and problemRow_ to
// exist. The subscriptions follow, and the last call draws the first stage.
MailReaderView::MailReaderView(Theme& theme, MailReaderModel& model, QWidget* parent)
    : QWidget(parent), theme_(theme), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = scroll_ = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // With a resizable content widget and no horizontal bar, wrapping texts follow the viewport's
    // width and grow in height, which the vertical bar then covers.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* content = new QWidget();
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    // The left margin is 16 - 8 = 8. Indented texts add 8 and start at 16; a quiet button's edge
    // sits at 8 and its title, 8 further in, also at 16.
    column_->setContentsMargins(16 - linkInset, 16, 16, 16);
    column_->setSpacing(16);
    column_->addWidget(indented(wrapped(theme, "dates in your mail and messages", TavoType::title, TavoColor::text)));
    column_->addWidget(
        indented(wrapped(theme,
                         "tavo helper can look through the mail and messages on this computer for dates, events and "
                         "things you said you would do, and bring them forward the way the ones inside your "
                         "notes come forward.",
                         TavoType::body, TavoColor::textMuted)));
    auto* lines = new QVBoxLayout();
    lines->setContentsMargins(linkInset, 0, 0, 0);
    lines->setSpacing(8);
    lines->addWidget(wrapped(theme,
                             "it reads the words of your recent mail and messages on this computer, and only to find "
                             "dates, events and deadlines in them.",
                             TavoType::body, TavoColor::text));
    lines->addWidget(wrapped(theme,
                             "it does not send what it reads anywhere, does not copy it into your notes, and keeps "
                             "only the dates it finds and how many items it read. no profile of you is made.",
                             TavoType::body, TavoColor::text));
    column_->addLayout(lines);
    problem_ = wrapped(theme, "", TavoType::caption, TavoColor::text);
    // The row is kept as well as its text: it is hidden whole when there is no problem, and it
    // marks the place where stage sections are inserted.
    problemRow_ = indented(problem_);
    column_->addWidget(problemRow_);
    // Takes up the spare height, so a short stage stays at the top.
    column_->addStretch(1);
    scroll->setWidget(content);
    // The scroll area lets the window's own background show through.
    content->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");

    // All of these fields lead to the same full rebuild, so makeStage can read them directly and
    // no field needs its own update path. A field newly read there needs a subscription here too,
    // or the section goes stale.
    subscriptions_.push_back(model.stage.subscribe([this](const auto&) { rebuildStage(); }));
    subscriptions_.push_back(model.counts.subscribe([this](const auto&) { rebuildStage(); }));
    subscriptions_.push_back(model.found.subscribe([this](const auto&) { rebuildStage(); }));
    subscriptions_.push_back(model.reading.subscribe([this](const auto&) { rebuildStage(); }));
    subscriptions_.push_back(model.waitingForSettings.subscribe([this](const auto&) { rebuildStage(); }));
    subscriptions_.push_back(model.problem.subscribe([this](const auto&) { rebuildStage(); }));
    // The disclosure's colour is set when it is made.
    subscriptions_.push_back(theme.appearance.subscribe([this](const auto&) { rebuildStage(); }));
    rebuildStage();
}

// MailWindow measures this widget to choose the window's height before showing it.
QWidget* MailReaderView::content() const { return scroll_->widget(); }

void MailReaderView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), TavoColor::bg));
}

void MailReaderView::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The pointer is null when the stage has no default button. In that case, or when the button
    // is disabled, the key goes on to the base class.
    if (enter && defaultButton_ && defaultButton_->isEnabled()) {
        defaultButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MailReaderView::rebuildStage() {
    // A button may be the one whose press changed the model: the old section
    // goes once the press is over.
    if (stage_) {
        // Taken out of the layout at once and hidden, because the widget itself lives on until the
        // event loop handles deleteLater. Otherwise old and new sections would be laid out
        // together.
        column_->removeWidget(stage_);
        stage_->hide();
        stage_->deleteLater();
    }
    // Cleared by hand because the old button still exists at this point, so the QPointer would not
    // yet be null. A stage that names no default must leave it empty, or Return would press a
    // button of the discarded section.
    defaultButton_ = nullptr;
    stage_ = makeStage();
    // Looking up the problem row puts the section right above it, however many widgets come
    // before. The lookup must follow the removal above, which shifts the index.
    column_->insertWidget(column_->indexOf(problemRow_), stage_);
    stage_->show();  // a layout shows a late child only on a later turn
    const auto& problem = model_.problem.get();
    problem_->setText(problem ? qt(*problem) : QString());
    problemRow_->setVisible(problem.has_value());
}

// The button comes back without a parent; the caller has to put it in a layout, which gives it
// one. The connection's context is the view, and the button's own deletion also ends it.
QAbstractButton* MailReaderView::quietButton(const QString& title, std::function<void()> act) {
    auto* button = new TavoButton(theme_, ButtonVariant::quiet, title);
    button->setAccessibleName(title);
    QObject::connect(button, &QAbstractButton::clicked, this, [act = std::move(act)] { act(); });
    return button;
}

// Does not return null, which rebuildStage relies on: a stage with nothing to show yields an empty
// section. It also sets defaultButton_ as a side effect, so the caller must clear that beforehand.
QWidget* MailReaderView::makeStage() {
    auto* section = new QWidget();
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // Quiet buttons alone start at the section's edge; a row led by a
    // filled button lines up with the texts.
    auto row = [&](std::initializer_list<QWidget*> widgets, bool quiet = true) {
        // The flag picks the left margin: 0 for quiet buttons, whose titles are inset already, and
        // 8 for a filled button, whose edge should meet the texts.
        auto* line = new QHBoxLayout();
        line->setContentsMargins(quiet ? 0 : linkInset, 0, 0, 0);
        for (auto* widget : widgets)
            line->addWidget(widget, 0, Qt::AlignVCenter);
        line->addStretch(1);
        column->addLayout(line);
    };
    // A copy, so the whole section is built from one value of the stage.
    const auto stage = model_.stage.get();
    switch (stage.is) {
        case Stage::Case::idle: {
            auto* turnOn = new TavoButton(theme_, ButtonVariant::primary, "turn on");
            turnOn->setAccessibleName("turn on");
            QObject::connect(turnOn, &QAbstractButton::clicked, this, [this] { model_.turnOn(); });
            defaultButton_ = turnOn;
            row({turnOn}, false);
            // Spacing belongs to the whole column, so this lowers it from 16 to 8 for this stage
            // only and brings the caption closer to its button.
            column->setSpacing(8);
            column->addWidget(
                indented(wrapped(theme_,
                                 "turning it on reads only the mail and messages your account may open; "
                                 "nothing else is asked. without them, tavo still finds the dates inside your "
                                 "notes.",
                                 TavoType::caption, TavoColor::textMuted)));
            break;
        }
        case Stage::Case::needsAccess: {
            // Any other access state leaves the section empty, with no default button.
            if (stage.access != MailAccess::notAsked && stage.access != MailAccess::denied) break;
            const bool notAsked = stage.access == MailAccess::notAsked;
            auto* card = new PermissionCardView(
                theme_, accessCard(stage.access),
                [this] { model_.openSettings(MailReaderModel::CardAction::openSettings); },
                model_.waitingForSettings.get() ? CardWaiting::yes : CardWaiting::no, CardSize::full);
            // The card may come without a button. defaultButton_ then stays null and Return does
            // nothing special in this stage.
            if (card->button()) defaultButton_ = card->button();
            column->addWidget(indented(card));
            auto* forget = quietButton("turn off and forget what was found", [this] { model_.turnOffAndForget(); });
            // Going on without access is offered only while the question is open; after a denial,
            // turning off is the one choice in this row.
            if (notAsked)
                row({quietButton("go on without it", [this] { model_.goOnWithout(); }), forget});
            else
                row({forget});
            break;
        }
        case Stage::Case::cacheUnwritable: {
            // No grant mends this: the line says what is wrong and where.
            auto* line =
                wrapped(theme_, qt(MailReaderWords::cacheLine(stage.cacheFolder)), TavoType::body, TavoColor::text);
            line->setObjectName("mail-cache");
            column->addWidget(indented(line));
            // This calls refresh, not scan as "read again" does, and it is the button Return
            // presses here.
            auto* again = quietButton("try again", [this] { model_.refresh(); });
            defaultButton_ = again;
            row({again, quietButton("turn off and forget what was found", [this] { model_.turnOffAndForget(); })});
            break;
        }
        case Stage::Case::nothingHere:
            column->addWidget(indented(wrapped(theme_, "there is no mail or messages data on this computer to read.",
                                               TavoType::body, TavoColor::text)));
            row({quietButton("turn off and forget what was found", [this] { model_.turnOffAndForget(); })});
            break;
        case Stage::Case::ready: {
            // Null means there are no counts and no read is running; the section then holds just
            // the buttons.
            if (auto* results = makeResults()) column->addWidget(indented(results));
            auto* again = quietButton("read again", [this] { model_.scan(); });
            // Disabled while a read runs. The button is not switched back on directly: the change
            // of `reading` rebuilds the section with a fresh one.
            again->setEnabled(!model_.reading.get());
            row({again, quietButton("turn off and forget what was found", [this] { model_.turnOffAndForget(); })});
            break;
        }
    }
    return section;
}

// Gives one of three results: null when there is nothing to show, a busy line during a read
// without counts, or the counts with the found dates. Counts take precedence, so a new read that
// leaves earlier counts in place shows those and no busy line.
QWidget* MailReaderView::makeResults() {
    const auto& counts = model_.counts.get();
    if (!counts) {
        if (!model_.reading.get()) return nullptr;
        auto* reading = new QWidget();
        auto* line = new QHBoxLayout(reading);
        line->setContentsMargins(0, 0, 0, 0);
        auto* spinner = new QProgressBar();
        // A range from 0 to 0 makes Qt draw a busy indicator instead of a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 8);
        line->addWidget(spinner, 0, Qt::AlignVCenter);
        line->addWidget(new TavoText(theme_, "reading", TavoType::caption, TavoColor::textMuted, TextWrap::none), 0,
                        Qt::AlignVCenter);
        line->addStretch(1);
        return reading;
    }
    auto* results = new QWidget();
    auto* column = new QVBoxLayout(results);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* line = wrapped(theme_, qt(MailReaderWords::countsLine(*counts)), TavoType::headline, TavoColor::text);
    line->setObjectName("mail-counts");
    line->setAccessibleName(line->text());
    column->addWidget(line);
    const auto& found = model_.found.get();
    // Without found dates the counts line stands alone, with no arrow that would unfold an empty
    // list.
    if (found.empty()) return results;

    auto* disclosure = new QToolButton();
    disclosure->setText("what it found");
    disclosure->setAccessibleName("what it found");
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setAutoRaise(true);
    // Read from the member, since each rebuild makes a new arrow and list; this is how an unfolded
    // list stays open across model changes.
    disclosure->setArrowType(showFound_ ? Qt::DownArrow : Qt::RightArrow);
    tavoType(*disclosure, TavoType::body);
    QPalette palette = disclosure->palette();
    const QColor ink = dynamicColor(theme_.appearance.get(), TavoColor::text);
    for (auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text, QPalette::Mid, QPalette::Dark})
        palette.setColor(role, ink);  // the arrow is drawn in one of these, by style
    disclosure->setPalette(palette);
    column->addWidget(disclosure, 0, Qt::AlignLeft);

    auto* list = new QWidget();
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    for (const auto& row : found) {
        auto* text = wrapped(theme_, qt(MailReaderWords::foundLine(row)), TavoType::callout, TavoColor::text);
        // The row's id goes into the object name: id 7 gives "found-7".
        text->setObjectName(QString("found-%1").arg(row.id));
        rows->addWidget(text);
    }
    // The rows are all made even when folded, so unfolding only has to change visibility.
    list->setVisible(showFound_);
    column->addWidget(list);
    // Changes the arrow and the list in place, without a rebuild. Both captured widgets belong to
    // the same results widget and go together, and the connection ends with the arrow that sends
    // the click.
    QObject::connect(disclosure, &QToolButton::clicked, this, [this, disclosure, list] {
        const bool open = !showFound_;
        showFound_ = open;
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        list->setVisible(open);
    });
    return results;
}

}  // namespace tavo_helper
