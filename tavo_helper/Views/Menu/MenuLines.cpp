/*
 * Turns the model's counts and times into the menu's sentences, without state of its own, so the
 * view can ask again whenever a line may have gone stale.
 */
#include "tavo_helper/Views/Menu/MenuLines.h"

#include <QDateTime>

#include <vector>

namespace tavo_helper {

namespace {

std::string changes(std::int64_t count) { return count == 1 ? "1 change" : std::to_string(count) + " changes"; }

QDateTime inZone(std::chrono::system_clock::time_point time, const QTimeZone& zone) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

}  // namespace

QString abbreviatedDate(const QDate& date, const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace("MMMM", "MMM");
    // The weekday and what joins it to the rest go.
    for (const QString weekday : {"dddd", "ddd"}) {
        // "dddd" is looked for first: "ddd" would match inside it and leave a stray d behind.
        const auto at = format.indexOf(weekday);
        if (at < 0) continue;
        auto end = at + weekday.size();
        // Stops at a quote as well as a letter, since a quote opens literal text of the format.
        // "dddd, MMMM d, yyyy" thus ends as "MMM d, yyyy".
        while (end < format.size() && !format[end].isLetter() && format[end] != '\'')
            ++end;
        format.remove(at, end - at);
        break;
    }
    return locale.toString(date, format.trimmed());
}

std::string lastUpdateLine(const HelperModel::NotesUpdate& update, std::chrono::system_clock::time_point now,
                           const QLocale& locale, const QTimeZone& zone) {
    // Two brought in and one sent read "brought in 2 changes and sent 1 change"; none of either
    // reads "up to date".
    std::vector<std::string> what;
    if (update.broughtIn >= 1) what.push_back("brought in " + changes(update.broughtIn));
    if (update.sent >= 1) what.push_back("sent " + changes(update.sent));
    std::string line = what.empty() ? "up to date" : what.size() == 1 ? what[0] : what[0] + " and " + what[1];
    line += ", ";
    // A time later than `now` gives a negative difference and also reads "just now".
    if (now - update.at < std::chrono::seconds(60)) return line + "just now";
    const QDateTime at = inZone(update.at, zone);
    const QString time = locale.toString(at.time(), QLocale::ShortFormat);
    // Calendar days are compared, not hours: an update at 23:58 seen at 00:03 gets its date.
    if (at.date() == inZone(now, zone).date()) return line + "at " + time.toStdString();
    return line + "on " + (abbreviatedDate(at.date(), locale) + " " + time).toStdString();
}

std::optional<std::string> voiceNotesWaitingLine(std::int64_t count, std::optional<HelperCore::AiWait> why) {
    const std::string subject = count == 1 ? "voice note" : std::to_string(count) + " voice notes";
    if (why == HelperCore::AiWait::unasked)
        return subject + ", writing it out. tavo asks before sending a recording to AI services.";
    if (why == HelperCore::AiWait::declined)
        return subject + ", waiting for one of your devices to write it out. AI services are off in settings.";
    return std::nullopt;
}

}  // namespace tavo_helper
