#pragma once

#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"

#include <cstdint>
#include <locale>
#include <optional>
#include <string>
#include <vector>

namespace tavo_helper {

// Every sentence of the import window and its report that depends on
// numbers. Counts are written with the locale's grouping separators; one
// takes the singular.

// The count in the locale's number format (the global locale when none).
std::string formattedCount(std::int64_t count, const std::locale& locale = std::locale());
// "note" for one, else "notes".
std::string noteWord(std::int64_t count);

// The report screen.
struct ReportHeadline {
    std::string title;
    std::string symbol;
};
bool somethingMissing(const ImportReport& report);
ReportHeadline reportHeadline(const ImportReport& report);
std::string summaryLine(const ImportReport& report);
std::vector<std::string> reportLines(const ImportReport& report);
// The differences, those that did not arrive first, then by size.
std::vector<ImportDifference> sortedDifferences(const std::vector<ImportDifference>& differences);
std::string differenceDetail(const ImportDifference& difference);
std::string differencesTitle(std::int64_t count);
std::string waitingTitle(std::int64_t count);
std::string lockedNotesText(std::int64_t waiting, bool privateNotesOpen, std::int64_t nowOpen);
std::string bringInLabel(std::int64_t nowOpen);
std::string unkeptTitle(std::int64_t count);
std::string retryAttachmentsLabel(std::int64_t count);
// The size and folder line of an unkept attachment.
std::string unkeptDetail(const UnkeptAttachment& attachment);
// A byte count as a file size ("2 KB", "1.5 MB").
std::string fileSize(std::int64_t bytes);
// Held-back notes locked in Apple Notes since their import.
bool lockedSinceImport(const ImportDifference& heldBack);
std::string lockedSinceTitle(std::int64_t count);
std::string lockedSinceText(std::int64_t count);
std::string changedSinceTitle(std::int64_t count);
std::string reportFooter(const ImportReport& report);

// The folder chooser.
std::string importButtonTitle(const std::optional<ImportSurvey>& survey, bool privateNotesOpen);
std::vector<std::string> surveyLines(const ImportSurvey& survey, bool privateNotesOpen);
// The locked-notes group's label.
std::string lockedSummary(const ImportSurvey& survey, bool privateNotesOpen);
// The folder row's indent: 16 points for each level below the top.
int folderIndent(const std::string& path);

}  // namespace tavo_helper
