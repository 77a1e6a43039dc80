/*
 * Turns the numbers of an import report or survey into the lower-case sentences, titles and button
 * labels of the import window. Sentences that show a count are members of one class and put the
 * number through its count writer; those that need no formatted number are free functions. Both
 * kinds choose singular or plural wording with the same small helper. Nothing here changes a
 * report or survey, so the functions can be called in whatever order the window needs. The
 * headline and footer share one test for missing content, which keeps them in agreement about
 * whether another import is needed.
 */
#include "tavo_helper/Import/ImportTexts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>

namespace tavo_helper {

namespace {

// "one" for one, else "many".
std::string pick(std::int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// A difference without a delta stands for a note that did not arrive. One with a delta, even zero,
// arrived with other text, so the two kinds must be counted apart.
std::int64_t notArrived(const ImportReport& report) {
    return std::count_if(report.differences.begin(), report.differences.end(),
                         [](const ImportDifference& d) { return !d.delta.has_value(); });
}

}  // namespace

// An empty writer is accepted here, but the first sentence with a count would then throw
// std::bad_function_call.
ImportTexts::ImportTexts(CountWriter count) : count_(std::move(count)) {}

std::string ImportTexts::formattedCount(std::int64_t value) const { return count_(value); }

std::string noteWord(std::int64_t n) { return n == 1 ? "note" : "notes"; }

// Locked notes still waiting and notes that differ by some characters do not count as missing.
// Only an unkept attachment or a difference without a delta does.
bool somethingMissing(const ImportReport& report) { return !report.unkept.empty() || notArrived(report) > 0; }

ReportHeadline reportHeadline(const ImportReport& report) {
    // Missing content is tested first, so it outranks the success flag. A report without success
    // and with nothing missing, such as one with locked notes still waiting, falls through to the
    // last headline.
    if (somethingMissing(report)) return {"not all of it arrived", "exclamationmark.triangle"};
    if (report.success && report.newlyImported + report.updated == 0)
        return {"yes. everything was already up to date", "checkmark.circle"};
    return {"yes, your notes are in tavo", "checkmark.circle"};
}

std::string ImportTexts::summaryLine(const ImportReport& report) const {
    // Counting sentences take the singular for one note.
    if (report.success)
        return "all " + formattedCount(report.sourceNotes) + " " + noteWord(report.sourceNotes) +
               " arrived, matching Apple Notes character for character.";
    // From here the report is not a success, and sentences are added one by one. With 97 of 100
    // notes imported, 2 waiting, one delta of -3 and one difference without a delta, the line
    // gives "97 of 100 notes arrived.", then 2 locked notes, 1 that differs and 1 that did not
    // arrive.
    std::string line = formattedCount(report.importedNotes) + " of " + formattedCount(report.sourceNotes) + " " +
                       noteWord(report.sourceNotes) + " arrived.";
    const auto w = static_cast<std::int64_t>(report.waiting.size());
    if (w > 0)
        line += " " + formattedCount(w) +
                pick(w, " locked note stays in Apple Notes for now.", " locked notes stay in Apple Notes for now.");
    const auto m = notArrived(report);
    // The differences split into notes that arrived altered and notes that did not arrive, so that
    // no note is counted in both sentences.
    const auto e = static_cast<std::int64_t>(report.differences.size()) - m;
    // The claim of a full match needs an empty list. When the list holds only notes that did not
    // arrive, neither this sentence nor the one about differing notes is added.
    if (report.differences.empty()) {
        line += " each matches Apple Notes character for character.";
    } else if (e > 0) {
        line += " " + formattedCount(e) +
                pick(e, " of them differs from Apple Notes by a few characters, listed below.",
                     " of them differ from Apple Notes by a few characters, listed below.");
    }
    if (m > 0)
        line += " " + formattedCount(m) +
                pick(m, " note did not arrive; importing again brings it in.",
                     " notes did not arrive; importing again brings them in.");
    return line;
}

std::vector<std::string> ImportTexts::reportLines(const ImportReport& report) const {
    std::vector<std::string> lines;
    // A count of zero adds no line, so a report with nothing to tell gives an empty list. The
    // order of the calls below is the order on screen.
    auto add = [&](std::int64_t n, const char* one, const char* many) {
        if (n > 0) lines.push_back(formattedCount(n) + pick(n, one, many));
    };
    add(report.newlyImported, " imported now.", " imported now.");
    add(report.updated, " already here was brought up to date; what it said before is kept as a version.",
        " already here were brought up to date; what they said before is kept as a version.");
    add(report.privateNotes, " locked note arrived as private notes.", " locked notes arrived as private notes.");
    add(report.removed, " deleted in Apple Notes was moved to recently deleted in tavo, where it can be restored.",
        " deleted in Apple Notes were moved to recently deleted in tavo, where they can be restored.");
    add(report.alreadyImported, " already here was checked again and is unchanged.",
        " already here were checked again and are unchanged.");
    return lines;
}

std::vector<ImportDifference> sortedDifferences(const std::vector<ImportDifference>& differences) {
    std::vector<ImportDifference> sorted = differences;
    // A missing note gets the largest unsigned key, above any absolute delta, which puts it first.
    // The sign is dropped: deltas 2, none and -7 come out as none, -7, 2.
    auto key = [](const ImportDifference& d) {
        return d.delta ? static_cast<std::uint64_t>(std::llabs(*d.delta)) : UINT64_MAX;
    };
    // The stable sort keeps differences of equal size in the order the report gave them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const ImportDifference& a, const ImportDifference& b) { return key(a) > key(b); });
    return sorted;
}

std::string ImportTexts::differenceDetail(const ImportDifference& difference) const {
    // Without a delta there is no length to compare, so the report's own reason is the detail.
    if (!difference.delta) return difference.reason;
    const auto d = *difference.delta;
    // Equal lengths do not mean equal text: the note is listed as a difference, so the wording
    // must not suggest a match.
    if (d == 0) return "same length, different text";
    // The sign only picks the ending and the count is shown without it: -3 gives "3 characters
    // fewer in tavo", 1 gives "1 character more in tavo".
    const auto size = d < 0 ? -d : d;
    return formattedCount(size) + pick(size, " character ", " characters ") +
           (d < 0 ? "fewer in tavo" : "more in tavo");
}

std::string ImportTexts::differencesTitle(std::int64_t n) const {
    return formattedCount(n) +
           pick(n, " note differs slightly from Apple Notes", " notes differ slightly from Apple Notes");
}

std::string ImportTexts::waitingTitle(std::int64_t n) const {
    return formattedCount(n) +
           pick(n, " locked note stays in Apple Notes for now", " locked notes stay in Apple Notes for now");
}

std::string ImportTexts::lockedNotesText(std::int64_t n, bool privateNotesOpen, std::int64_t k) const {
    // Private notes have to be open before anything else matters, so this case is tested before k.
    // In the first two cases n chooses the wording and no number is shown; in the last, k does
    // both.
    if (!privateNotesOpen)
        return pick(n,
                    "a locked note comes in as a private note. open import from Apple Notes again when you want it; it "
                    "shows how.",
                    "a locked note comes in as a private note. open import from Apple Notes again when you want them; "
                    "it shows how.");
    if (k < 1)
        return pick(
            n,
            "open it in Apple Notes with its password. tavo helper sees when it opens and offers to bring it in as "
            "private notes; nothing already in tavo is imported twice.",
            "open them in Apple Notes with their password. tavo helper sees when they open and offers to bring them "
            "in as private notes; nothing already in tavo is imported twice.");
    return formattedCount(k) +
           pick(k,
                " is open in Apple Notes now and comes in as a private note. nothing already in tavo is imported "
                "twice.",
                " are open in Apple Notes now and come in as private notes. nothing already in tavo is imported "
                "twice.");
}

std::string ImportTexts::bringInLabel(std::int64_t k) const {
    return "bring in " + formattedCount(k) + pick(k, " locked note now open", " locked notes now open");
}

std::string ImportTexts::unkeptTitle(std::int64_t n) const {
    return formattedCount(n) + pick(n, " attachment was not kept", " attachments were not kept");
}

std::string retryAttachmentsLabel(std::int64_t n) {
    return pick(n, "try the attachment again", "try the attachments again");
}

std::string fileSize(std::int64_t bytes) {
    // Decimal units, as file sizes are shown on the desktop.
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    // The limit on unit stops at the last entry of the table, so larger values stay in TB.
    while (value >= 1000 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    // Kilobytes are shown whole and larger units with one decimal: 1500 bytes give "2 KB" and
    // 1500000 give "1.5 MB".
    if (unit == 0)
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string unkeptDetail(const UnkeptAttachment& attachment) {
    // A size below one byte is left out, and the folder stands alone.
    if (attachment.bytes >= 1) return fileSize(attachment.bytes) + " · " + attachment.folder;
    return attachment.folder;
}

bool lockedSinceImport(const ImportDifference& heldBack) {
    // The test rests on the opening words of the reason, matched exactly and with case. If the
    // text that fills the reason changes, this prefix must change with it.
    return heldBack.reason.starts_with("locked in Apple Notes since");
}

std::string ImportTexts::lockedSinceTitle(std::int64_t n) const {
    return formattedCount(n) + " locked in Apple Notes since the import";
}

std::string lockedSinceText(std::int64_t n) {
    return pick(n, "kept as they are in tavo. make it private in tavo, then import again to bring in what changed.",
                "kept as they are in tavo. make them private in tavo, then import again to bring in what changed.");
}

std::string ImportTexts::changedSinceTitle(std::int64_t n) const {
    return formattedCount(n) + " changed in tavo since the import";
}

std::string reportFooter(const ImportReport& report) {
    if (somethingMissing(report))
        return "import from Apple Notes again to finish; nothing already in tavo is imported twice.";
    return "nothing more to do. done closes this window; your notes are already in tavo.";
}

std::string ImportTexts::importButtonTitle(const std::optional<ImportSurvey>& survey, bool open) const {
    // Until a survey exists the button has no number, and its verb does not tell a first import
    // from a repeated one.
    if (!survey) return "import";
    const auto n = survey->readNow(open);
    // A repeated import with one readable note gives "update 1 note". With none readable, only the
    // verb is shown.
    if (n > 0)
        return std::string(survey->importedBefore ? "update " : "import ") + formattedCount(n) + " " + noteWord(n);
    return survey->importedBefore ? "update" : "import";
}

std::vector<std::string> ImportTexts::surveyLines(const ImportSurvey& survey, bool open) const {
    std::vector<std::string> lines;
    const auto read = survey.readNow(open);
    lines.push_back(formattedCount(read) + " " + noteWord(read) + " · " + formattedCount(survey.charactersNow(open)) +
                    " characters");
    // The line about new notes is for repeated imports only; in a first import the count above
    // already covers it.
    if (survey.importedBefore) {
        const auto fresh = survey.newNow(open);
        if (fresh < 1)
            lines.push_back(
                "nothing new to bring in; notes changed in Apple Notes are corrected, keeping what they said before.");
        else
            lines.push_back(formattedCount(fresh) +
                            pick(fresh, " new since the last import comes in", " new since the last import come in") +
                            "; notes changed in Apple Notes are corrected, keeping what they said before.");
    }
    if (survey.firstReadReason && !survey.firstReadReason->empty()) lines.push_back(*survey.firstReadReason);
    return lines;
}

std::string ImportTexts::lockedSummary(const ImportSurvey& survey, bool open) const {
    const auto l = survey.locked;
    const auto w = survey.waiting(open);
    // The notes that come in now are the locked ones less the waiting ones. Taking the smaller of
    // the two keeps the result from going below zero if more are waiting than locked.
    const auto c = l - std::min(l, w);
    // The verb agrees with the count it follows: "1 … comes in", "1 waits".
    if (w == 0)
        return formattedCount(l) + " locked " + noteWord(l) +
               pick(l, " comes in as a private note", " come in as private notes");
    // The noun follows the total and each verb its own count. With 5 locked and 2 waiting this
    // reads "3 of 5 locked notes come in as private notes; 2 wait".
    if (c > 0)
        return formattedCount(c) + " of " + formattedCount(l) + " locked " + noteWord(l) +
               pick(c, " comes in as a private note; ", " come in as private notes; ") + formattedCount(w) +
               pick(w, " waits", " wait");
    return formattedCount(w) + " locked " + noteWord(w) + pick(w, " waits", " wait") +
           " in Apple Notes; show how to bring " + (w == 1 ? "it" : "them") + " in";
}

int folderIndent(const std::string& path) {
    int parts = 0;
    std::size_t start = 0;
    // A start equal to the size is allowed, since substr accepts it and gives an empty part; this
    // is how an empty path or a trailing slash ends the loop.
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        const auto part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty parts are not counted, so doubled, leading or trailing slashes add no depth.
        if (!part.empty()) ++parts;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The top level has no indent: "a/b/c" has three parts and gives 32. An empty path has none
    // and is held at 0.
    return 16 * std::max(parts - 1, 0);
}

}  // namespace tavo_helper
