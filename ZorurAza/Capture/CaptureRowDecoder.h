#pragma once

#include "ZorurAza/Capture/CaptureRecord.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ZorurAza {

// The columns of a capture row, in the table's order.
enum class CaptureColumn : unsigned char {
    id,
    state,
    audio_file,
    started_at,
    duration_ms,
    recovered,
    note_id,
    org_id,
    raw_transcript,
    transcribed_by,
    attempts,
    last_error,
    audio_uploaded,
    server_written,
    note_filled,
    language,
    note_created,
    surface,
    speech_end_ms,
    heard_transcript
};

inline constexpr std::size_t captureColumnCount = 20;

inline constexpr std::array<std::string_view, captureColumnCount> captureColumnNames{
    "id",        "state",        "audio_file",     "started_at",     "duration_ms",
    "recovered", "note_id",      "org_id",         "raw_transcript", "transcribed_by",
    "attempts",  "last_error",   "audio_uploaded", "server_written", "note_filled",
    "language",  "note_created", "surface",        "speech_end_ms",  "heard_transcript"};

inline std::string_view captureColumnName(CaptureColumn column) {
    return captureColumnNames[static_cast<std::size_t>(column)];
}

// Seconds since 1970 as a time; none for values no clock can hold.
inline std::optional<CaptureTime> captureTimeFromSeconds(double seconds) {
    constexpr double limit = 9.0e9;  // within the nanosecond clock's range
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit) return std::nullopt;
    return CaptureTime(std::chrono::duration_cast<CaptureTime::duration>(std::chrono::duration<double>(seconds)));
}

// started_at, seconds since 1970: the instant 0 for none, and for values no
// clock can hold.
inline CaptureTime decodeCaptureTime(std::optional<double> seconds) {
    return (seconds ? captureTimeFromSeconds(*seconds) : std::nullopt).value_or(CaptureTime{});
}

// Decodes one capture row from whatever holds it. `Row` answers, for a
// column, its text (none unless a text), its integer reading (none for a
// text or null; a real truncated) and its number of seconds (a real or an
// integer; none otherwise); a column the row lacks reads as none.
template <class Row>
CaptureRecord decodeCaptureRow(const Row& row) {
    // Flags are set only by an integer 1.
    const auto isOne = [&](CaptureColumn column) { return row.integer(column) == 1; };
    CaptureRecord record;
    record.id = row.text(CaptureColumn::id).value_or("");
    const auto stateText = row.text(CaptureColumn::state);
    record.state = (stateText ? CaptureState::fromRawValue(*stateText) : std::nullopt).value_or(CaptureState::recorded);
    record.audioFile = row.text(CaptureColumn::audio_file).value_or("");
    record.startedAt = decodeCaptureTime(row.number(CaptureColumn::started_at));
    record.durationMs = row.integer(CaptureColumn::duration_ms);
    record.recovered = isOne(CaptureColumn::recovered);
    record.noteID = row.text(CaptureColumn::note_id);
    record.orgID = row.text(CaptureColumn::org_id);
    record.rawTranscript = row.text(CaptureColumn::raw_transcript);
    record.transcribedBy = row.text(CaptureColumn::transcribed_by);
    record.attempts = row.integer(CaptureColumn::attempts).value_or(0);
    record.lastError = row.text(CaptureColumn::last_error);
    record.audioUploaded = isOne(CaptureColumn::audio_uploaded);
    record.serverWritten = isOne(CaptureColumn::server_written);
    record.noteFilled = isOne(CaptureColumn::note_filled);
    const auto language = row.text(CaptureColumn::language);
    record.language = CaptureLanguage::fromStored(language ? std::optional<std::string_view>(*language) : std::nullopt);
    record.noteCreated = isOne(CaptureColumn::note_created);
    if (const auto surface = row.text(CaptureColumn::surface)) record.surface = CaptureSurface::fromRawValue(*surface);
    record.speechEndMs = row.integer(CaptureColumn::speech_end_ms);
    record.heardTranscript = row.text(CaptureColumn::heard_transcript);
    return record;
}

}  // namespace ZorurAza
