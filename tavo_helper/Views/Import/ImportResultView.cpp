/*
 * Builds the whole report once, in the constructor, from the values it is given. A scrolling
 * column holds the headline, the summary and one section for each kind of leftover note or file,
 * and a section with no entries is left out. The divider and the footer with the done button sit
 * below the scroll area, so they stay in view. Nothing is updated later: a change in the data or
 * the appearance needs a new view.
 */
#include "tavo_helper/Views/Import/ImportResultView.h"

#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Import/ImportTexts.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tavo_helper/Views/Import/ImportViewParts.h"
#include "tavo_helper/Views/Import/PersonCountWriter.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace tavo_helper {

namespace TavoColor = ZorurAzaDesign::TavoColor;
namespace TavoType = ZorurAzaDesign::TavoType;
using namespace ImportViewParts;

namespace {

// The headline's symbol, drawn from the platform's standard icons.
QWidget* headline(Theme& theme, const ReportHeadline& title) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* icon = new QLabel;
    // One symbol name means a warning; any other gets the apply icon.
    const bool warning = title.symbol == "exclamationmark.triangle";
    icon->setPixmap(holder->style()
                        ->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_DialogApplyButton)
                        .pixmap(24, 24));
    icon->setAccessibleName(qt(title.symbol));
    line->addWidget(icon);
    line->addWidget(text(theme, title.title, TavoType::title, TavoColor::text), 1);
    return holder;
}

QFrame* divider(Theme& theme) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    // The colour is written into the style sheet as text, so the line keeps it until the view is
    // built again.
    line->setStyleSheet("background:" + dynamicColor(theme.appearance.get(), TavoColor::border).name() +
                        ";border:none;");
    return line;
}

}  // namespace

// The view takes its own copy of the report, so the caller's may change or go away afterwards.
// `bringIn` can end up in two buttons and is therefore passed on by copy, while `close` has one
// use and is moved.
ImportResultView::ImportResultView(Theme& theme, ImportReport report, bool privateNotesOpen, std::int64_t nowOpen,
                                   std::function<void()> bringIn, std::function<void()> close, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* scroll = new QScrollArea;
    // The content follows the viewport's width, so long texts can wrap; with the horizontal bar
    // off, anything wider would be cut.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    const ImportTexts texts(personCountWriter());
    column->addWidget(headline(theme, reportHeadline(report)));
    column->addWidget(text(theme, texts.summaryLine(report), TavoType::body, TavoColor::text));
    // The report's own notices come after the computed lines, in the same style.
    auto lines = texts.reportLines(report);
    lines.insert(lines.end(), report.notices.begin(), report.notices.end());
    for (const auto& line : lines)
        column->addWidget(text(theme, line, TavoType::caption, TavoColor::textMuted));

    const auto n = [](const auto& list) { return static_cast<std::int64_t>(list.size()); };
    if (!report.differences.empty()) {
        column->addWidget(sectionHeader(theme, texts.differencesTitle(n(report.differences)),
                                        "each is in tavo; Apple Notes still has the original. compare the place named "
                                        "below if it matters."));
        // Under the name come the folder, the generated detail and, when the difference has one,
        // its own extra detail, in that order.
        for (const auto& difference : sortedDifferences(report.differences)) {
            std::vector<std::string> detail{difference.folder, texts.differenceDetail(difference)};
            if (difference.detail) detail.push_back(*difference.detail);
            column->addWidget(row(theme, difference.name, detail));
        }
    }
    if (!report.waiting.empty()) {
        column->addWidget(sectionHeader(theme, texts.waitingTitle(n(report.waiting)),
                                        texts.lockedNotesText(n(report.waiting), privateNotesOpen, nowOpen)));
        // The header text covers the other cases. The button needs both open private notes and at
        // least one note that can be read now, as a run could bring in nothing otherwise.
        if (nowOpen > 0 && privateNotesOpen)
            column->addWidget(
                spread(button(theme, texts.bringInLabel(nowOpen), ButtonVariant::secondary, bringIn), nullptr));
        for (const auto& waiting : report.waiting)
            column->addWidget(row(theme, waiting.name, {waiting.folder, waiting.reason}));
    }
    if (!report.unkept.empty()) {
        column->addWidget(sectionHeader(theme, texts.unkeptTitle(n(report.unkept)),
                                        "the notes arrived; trying again keeps the files."));
        // Trying again for attachments uses the same callback as bringing in locked notes.
        column->addWidget(
            spread(button(theme, retryAttachmentsLabel(n(report.unkept)), ButtonVariant::secondary, bringIn), nullptr));
        for (const auto& attachment : report.unkept)
            column->addWidget(row(theme, attachment.note, {attachment.file, unkeptDetail(attachment)}));
    }
    // Each held-back note goes into exactly one of the two lists, in its original order. Of 5 held
    // back with 2 locked since the import, the sections count 2 and 3.
    std::vector<ImportDifference> lockedSince, changedSince;
    for (const auto& held : report.heldBack)
        (lockedSinceImport(held) ? lockedSince : changedSince).push_back(held);
    if (!lockedSince.empty()) {
        column->addWidget(
            sectionHeader(theme, texts.lockedSinceTitle(n(lockedSince)), lockedSinceText(n(lockedSince))));
        for (const auto& held : lockedSince)
            column->addWidget(row(theme, held.name, {held.folder, held.reason}));
    }
    if (!changedSince.empty()) {
        column->addWidget(sectionHeader(theme, texts.changedSinceTitle(n(changedSince)), "kept as they are in tavo."));
        for (const auto& held : changedSince)
            column->addWidget(row(theme, held.name, {held.folder}));
    }
    // Takes the spare height, so a short report stays at the top.
    column->addStretch();
    // setWidget hands the content to the scroll area and switches its autoFillBackground on, so
    // the flag has to be cleared again after this call.
    scroll->setWidget(content);
    // The report sits on the window's own background.
    content->setAutoFillBackground(false);
    // The stretch gives the report all the height that the divider and footer leave.
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(theme));

    // Set before the constructor ends, because doneButton() dereferences it without a check.
    done_ = button(theme, "done", ButtonVariant::primary, std::move(close));
    layout->addWidget(spread(text(theme, reportFooter(report), TavoType::caption, TavoColor::textMuted), done_));
    makeDefault(*this, *done_);
}

}  // namespace tavo_helper
