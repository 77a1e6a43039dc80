#pragma once

#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Model/HelperModel.h"

#include <QLocale>
#include <QTimeZone>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tavo_helper {

// The menu's line about the last update the person asked for, at `now`:
// what it did, ", ", then when ("just now" within 60 seconds, "at " and the
// time on the same day, else "on " and the date and time), in `locale` and
// `zone`.
std::string lastUpdateLine(const HelperModel::NotesUpdate& update, std::chrono::system_clock::time_point now,
                           const QLocale& locale = QLocale(), const QTimeZone& zone = QTimeZone::systemTimeZone());

// The line about voice notes waiting for the person's AI answer; none for a
// reason the menu does not explain.
std::optional<std::string> voiceNotesWaitingLine(std::int64_t count, std::optional<HelperCore::AiWait> why);

// The platform's abbreviated date: the locale's long form with short month
// names and no weekday ("Dec 17, 2026").
QString abbreviatedDate(const QDate& date, const QLocale& locale);

}  // namespace tavo_helper
