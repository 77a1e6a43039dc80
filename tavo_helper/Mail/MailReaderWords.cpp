/*
 * Builds the reader's sentences from values passed in, keeping no state: the failed copy, the
 * totals of a scan, and one line for each finding.
 */
#include "tavo_helper/Mail/MailReaderWords.h"

#include "Platform/Unicode/UnicodeText.h"

#include <vector>

namespace tavo_helper::MailReaderWords {
namespace {

// Only exactly 1 stays singular, so 0 gives "0 messages". The plural is a bare "s", so a word with
// an irregular plural does not fit.
std::string counted(std::int64_t count, const char* word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

std::string cacheLine(const std::string& folder) {
    return "tavo helper reads your messages from a copy it makes in its cache folder, and could not write "
           "there: " +
           folder + ". nothing was changed; once that folder can be written, try again.";
}

std::string countsLine(const HelperCore::MailCounts& counts) {
    std::string line =
        "read " + std::to_string(counts.mailRead) + " mail and " + counted(counts.messagesRead, "message");
    // Kinds with a zero count are left out before joining, so no stray comma appears: dates 0,
    // events 1, deadlines 2 gives ", found 1 event, 2 deadlines".
    std::vector<std::string> parts;
    if (counts.dates > 0) parts.push_back(counted(counts.dates, "date"));
    if (counts.events > 0) parts.push_back(counted(counts.events, "event"));
    if (counts.deadlines > 0) parts.push_back(counted(counts.deadlines, "deadline"));
    if (counts.dates + counts.events + counts.deadlines == 0) return line + ", found no dates";
    line += ", found ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        line += (i ? ", " : "") + parts[i];
    return line;
}

std::string foundLine(const HelperCore::MailFound& found) {
    // Ten characters, not bytes: a cut never splits a UTF-8 sequence.
    return found.kind + ": " + found.text + ", " + std::string(Platform::prefixScalars(found.startsAt, 10));
}

}  // namespace tavo_helper::MailReaderWords
