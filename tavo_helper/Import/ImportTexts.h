#pragma once

#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavo_helper {

// Every sentence of the import window and its report that depends on
// numbers. Counts inside sentences are written in the person's number format,
// with its grouping separators; one takes the singular.

// Writes a count in a number format ("12,345", "12.345", "12 345").
using CountWriter = std::function<std::string(std::int64_t)>;

// The sentences that hold counts, written by the count writer they are
// given: the views hand them the person's own, so the process's locale,
// which reads numbers elsewhere, stays as it is.
class ImportTexts {
public:
    explicit ImportTexts(CountWriter count);

    std::string formattedCount(std::int64_t count) const;

    // The report screen.
    std::string summaryLine(const ImportReport& report) const;
    std::vector<std::string> reportLines(const ImportReport& report) const;
    std::string differenceDetail(const ImportDifference& difference) const;
    std::string differencesTitle(std::int64_t count) const;
    std::string waitingTitle(std::int64_t count) const;
    std::string lockedNotesText(std::int64_t waiting, bool privateNotesOpen, std::int64_t nowOpen) const;
    std::string bringInLabel(std::int64_t nowOpen) const;
    std::string unkeptTitle(std::int64_t count) const;
    std::string lockedSinceTitle(std::int64_t count) const;
    std::string changedSinceTitle(std::int64_t count) const;

    // The folder chooser.
    std::string importButtonTitle(const std::optional<ImportSurvey>& survey, bool privateNotesOpen) const;
    std::vector<std::string> surveyLines(const ImportSurvey& survey, bool privateNotesOpen) const;
    // The locked-notes group's label.
    std::string lockedSummary(const ImportSurvey& survey, bool privateNotesOpen) const;

private:
    CountWriter count_;
};

// "note" for one, else "notes".
std::string noteWord(std::int64_t count);

// The report screen.
struct ReportHeadline {
    std::string title;
    std::string symbol;
};
bool somethingMissing(const ImportReport& report);
ReportHeadline reportHeadline(const ImportReport& report);
// The differences, those that did not arrive first, then by size.
std::vector<ImportDifference> sortedDifferences(const std::vector<ImportDifference>& differences);
std::string retryAttachmentsLabel(std::int64_t count);
// The size and folder line of an unkept attachment.
std::string unkeptDetail(const UnkeptAttachment& attachment);
// A byte count as a file size ("2 KB", "1.5 MB").
std::string fileSize(std::int64_t bytes);
// Held-back notes locked in Apple Notes since their import.
bool lockedSinceImport(const ImportDifference& heldBack);
std::string lockedSinceText(std::int64_t count);
std::string reportFooter(const ImportReport& report);

// The folder row's indent: 16 points for each level below the top.
int folderIndent(const std::string& path);

}  // namespace tavo_helper
