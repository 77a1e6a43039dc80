// The capture store's bookkeeping for the phone and watch pipeline: kept
// notes, transit keys, the queue identity, refusals and the device report.
#include "ZorurAza/Capture/CaptureStore.h"

#include "Platform/Crypto/Uuid.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Iso8601.h"
#include "Platform/Unicode/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace ZorurAza {
namespace {

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched. Transit keys are stored and looked up under ids folded this way.
std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return text;
}

SQLValue optionalText(const std::optional<std::string>& text) { return text ? SQLValue(*text) : SQLValue::null(); }

// A missing text, an empty one and one made only of whitespace all count as blank.
bool isBlank(const std::optional<std::string>& text) {
    if (!text) return true;
    try {
        return Platform::trimWhitespaceAndNewlines(*text).empty();
    } catch (const Platform::UnicodeError&) {
        // Not well-formed UTF-8: it holds bytes, so it is not blank.
        return text->empty();
    }
}

// JSON text must be UTF-8: the report carries only well-formed texts.
bool isWellFormed(const std::string& text) {
    // The count itself is dropped; the call is made for the UnicodeError it throws on malformed
    // UTF-8.
    try {
        Platform::countScalars(text);
        return true;
    } catch (const Platform::UnicodeError&) {
        return false;
    }
}

// Milliseconds from `from` to `to`, counted in milliseconds so that two
// instants centuries apart cannot overflow the clock's nanoseconds.
std::int64_t millisecondsBetween(CaptureTime from, CaptureTime to) {
    using std::chrono::floor;
    using std::chrono::milliseconds;
    // Each instant is floored before the subtraction, so the result counts millisecond boundaries
    // crossed: from 1.9999 s to 2.0001 s gives 2000 - 1999 = 1, though only 0.2 ms passed.
    return floor<milliseconds>(to.time_since_epoch()).count() - floor<milliseconds>(from.time_since_epoch()).count();
}

}  // namespace

// Decoding is lenient: a missing note id becomes empty text, a privacy other than exactly
// "private" reads as standard, and a flag is set only when its column is 1, so null reads as
// false.
KeptNote CaptureStore::decodeKeptNote(const SQLRow& row) {
    KeptNote note;
    note.noteID = asString(row, "note_id").value_or("");
    note.privacy = asString(row, "privacy") == "private" ? Privacy::private_ : Privacy::standard;
    note.body = asString(row, "body");
    note.deleted = asInt(row, "deleted") == 1;
    note.waiting = asInt(row, "waiting") == 1;
    note.version = asInt(row, "version");
    note.line = asString(row, "line");
    note.text = asString(row, "plain_text");
    return note;
}

// A key is usable only when its text decodes to exactly 32 bytes. Anything else gives no key, so
// callers of transitKey cannot tell a damaged row from an absent one.
std::optional<TransitKey> CaptureStore::decodeTransitKey(const SQLRow& row) {
    const auto text = asString(row, "key");
    if (!text) return std::nullopt;
    auto key = Platform::base64DecodeIgnoringWhitespace(*text);
    if (!key || key->size() != 32) return std::nullopt;
    return TransitKey{asString(row, "note_id").value_or(""), asString(row, "key_id").value_or(""), std::move(*key)};
}

std::optional<KeptNote> CaptureStore::kept(const std::string& captureID) {
    const auto rows = db_->query("select * from capture_note where capture_id = ?", {captureID});
    if (rows.empty()) return std::nullopt;
    return decodeKeptNote(rows.front());
}

// The whole row is replaced, not merged: an optional field that is empty in the note clears what
// the column held before.
void CaptureStore::keepNote(const std::string& captureID, const KeptNote& note) {
    // A private note's content is never written here, whatever the record holds.
    const bool isPrivate = note.privacy == Privacy::private_;
    // The nulls bound for a private note also go through the conflict branch, so a note that turns
    // from standard to private loses the body, line and plain text stored earlier.
    db_->run(
        "insert into capture_note (capture_id, note_id, privacy, body, deleted, waiting, version, line, plain_text) "
        "values (?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
        "on conflict (capture_id) do update set note_id = excluded.note_id, privacy = excluded.privacy, body = "
        "excluded.body,\n"
        "  deleted = excluded.deleted, waiting = excluded.waiting, version = excluded.version, line = excluded.line,\n"
        "  plain_text = excluded.plain_text",
        {captureID, note.noteID, note.privacy.rawValue(), isPrivate ? SQLValue::null() : optionalText(note.body),
         note.deleted ? 1 : 0, note.waiting ? 1 : 0, note.version ? SQLValue(*note.version) : SQLValue::null(),
         isPrivate ? SQLValue::null() : optionalText(note.line),
         isPrivate ? SQLValue::null() : optionalText(note.text)});
}

// The id is folded to lower case just as addTransitKeys folds it; without that, an id written in
// capitals would miss its row.
std::optional<TransitKey> CaptureStore::transitKey(const std::string& noteID) {
    const auto rows = db_->query("select * from transit_key where note_id = ?", {lowerAscii(noteID)});
    if (rows.empty()) return std::nullopt;
    return decodeTransitKey(rows.front());
}

// All keys go in under one transaction, so a failure partway leaves none of the batch behind.
void CaptureStore::addTransitKeys(const std::vector<TransitKey>& keys, Taken taken) {
    db_->transaction([&] {
        for (const auto& key : keys) {
            // A known note id gets the new key, but its taken mark can only rise: with 1 stored
            // and 0 arriving, max(1, 0) stays 1. Otherwise adding a key again would let
            // takeTransitNote hand out an id already in use.
            db_->run(
                "insert into transit_key (note_id, key_id, key, taken) values (?, ?, ?, ?)\n"
                "on conflict (note_id) do update set key_id = excluded.key_id, key = excluded.key,\n"
                "  taken = max(transit_key.taken, excluded.taken)",
                {lowerAscii(key.noteID), key.keyID, Platform::base64Encode(key.key), taken == Taken::yes ? 1 : 0});
        }
    });
}

// Picking a free id and marking it taken share one transaction, so two calls cannot be given the
// same id. The query sets no order, so callers must not count on which free id comes first. None
// is returned when every key is taken.
std::optional<std::string> CaptureStore::takeTransitNote() {
    return db_->transaction([&]() -> std::optional<std::string> {
        const auto rows = db_->query("select note_id from transit_key where taken = 0 limit 1");
        if (rows.empty()) return std::nullopt;
        auto noteID = asString(rows.front(), "note_id");
        if (!noteID) return std::nullopt;
        db_->run("update transit_key set taken = 1 where note_id = ?", {*noteID});
        return noteID;
    });
}

// Counts the same rows takeTransitNote draws from, so zero means its next call finds nothing.
std::int64_t CaptureStore::openTransitKeyCount() {
    const auto rows = db_->query("select count(*) n from transit_key where taken = 0");
    if (rows.empty()) return 0;
    return asInt(rows.front(), "n").value_or(0);
}

// The identity is made once and then reused, so that reports from this store carry the same device
// name. An empty stored value counts as no identity.
std::string CaptureStore::queueDevice() {
    std::optional<std::string> stored;
    Platform::bestEffort("capture store: reading the queue identity", [&] { stored = meta("queue_device"); });
    // An identity that is not UTF-8 could never travel in a report.
    if (stored && !stored->empty() && isWellFormed(*stored)) return *stored;
    std::string device = "watch-" + Platform::newUuid();
    // When this fails the next call makes another identity; the request still goes out.
    Platform::bestEffort("capture store: keeping the queue identity", [&] { setMeta("queue_device", device); });
    return device;
}

// Successes and transient statuses return early and leave an earlier refusal as it was; only
// clearQueueRefusal removes one. A 409, for example, is kept as "conflict_constraint" with the
// status text "409".
void CaptureStore::recordQueueRefusal(int status, CaptureTime at) {
    if ((status >= 200 && status <= 299) || isTransient(status)) return;
    const char* kind = "other";
    switch (status) {
        case 400:
        case 404:
        case 422:
            kind = "invalid";
            break;
        case 401:
        case 403:
            kind = "forbidden";
            break;
        case 409:
            kind = "conflict_constraint";
            break;
        case 413:
            kind = "too_large";
            break;
        default:
            break;
    }
    // Meta values are text, so the status is stored as digits and queueReport later sends it as a
    // JSON string, not a number.
    const std::pair<const char*, std::string> entries[] = {{"queue_refusal", kind},
                                                           {"queue_refusal_status", std::to_string(status)},
                                                           {"queue_refused_at", Platform::formatIso8601Seconds(at)}};
    // Each entry has its own best-effort write, so one that fails does not keep the others from
    // being tried.
    for (const auto& entry : entries)
        Platform::bestEffort("capture store: recording a queue refusal", [&] { setMeta(entry.first, entry.second); });
}

// The keys are emptied rather than deleted; queueReport turns an empty value into null, which
// reads the same as never refused.
void CaptureStore::clearQueueRefusal() {
    for (const char* key : {"queue_refusal", "queue_refusal_status", "queue_refused_at"})
        Platform::bestEffort("capture store: clearing a queue refusal", [&] { setMeta(key, ""); });
}

nlohmann::json CaptureStore::queueReport(CaptureTime now, const std::optional<std::string>& appVersion) {
    // Every message to the server carries this report, so only the captures
    // that still owe something are read: a finished capture counts nowhere.
    // Flags are decoded again below; the filter only drops rows whose three
    // flags are all a number equal to 1, which the decoder reads as set.
    std::vector<CaptureRecord> records;
    // If this read fails, the list stays empty and the report still goes out, with zero counts and
    // null ages.
    Platform::bestEffort("capture store: reading captures for the report", [&] {
        records = captures(
            "select * from capture where not ("
            "typeof(audio_uploaded) in ('integer', 'real') and audio_uploaded = 1 and "
            "typeof(note_created) in ('integer', 'real') and note_created = 1 and "
            "typeof(note_filled) in ('integer', 'real') and note_filled = 1)",
            {});
    });

    // Running tally of one kind of debt: how many captures owe it and the earliest start among
    // them.
    struct Owed {
        std::int64_t count = 0;
        std::optional<CaptureTime> oldest;
        void add(CaptureTime start) {
            ++count;
            if (!oldest || start < *oldest) oldest = start;
        }
        // Null when nothing is owed. A start later than now, as after the clock was set back,
        // would give a negative age, so it is raised to 0: start 5000 ms and now 4000 ms give 0,
        // not -1000.
        nlohmann::json age(CaptureTime now) const {
            if (!oldest) return nullptr;
            return std::max<std::int64_t>(millisecondsBetween(*oldest, now), 0);
        }
    } changes, recordings;

    for (const auto& record : records) {
        // A capture still being recorded has nothing ready to send, so it is not yet a debt.
        if (record.state == CaptureState::recording) continue;
        // A change is owed until the note exists, and after that until it is filled, but only if
        // there is a transcript to fill it with. A created, unfilled note with a blank transcript
        // owes nothing.
        const bool owesChange = !record.noteCreated || (!record.noteFilled && !isBlank(record.rawTranscript));
        if (owesChange) changes.add(record.startedAt);
        // The two tallies are independent: a capture with neither note nor uploaded audio counts
        // once in each.
        if (!record.audioUploaded) recordings.add(record.startedAt);
    }

    // Malformed UTF-8 becomes null here because the JSON library throws when it serializes such a
    // string, which would lose the whole report.
    auto metaOrNull = [&](const std::string& key) -> nlohmann::json {
        std::optional<std::string> value;
        Platform::bestEffort("capture store: reading " + key, [&] { value = meta(key); });
        if (value && !value->empty() && isWellFormed(*value)) return *value;
        return nullptr;
    };

    nlohmann::json report = nlohmann::json::object();
    report["device"] = queueDevice();
    report["kind"] = "watch";
    report["changes"] = changes.count;
    report["changes_oldest_ms"] = changes.age(now);
    report["recordings"] = recordings.count;
    report["recordings_oldest_ms"] = recordings.age(now);
    report["kept"] = 0;
    report["derived"] = 0;
    report["refusal"] = metaOrNull("queue_refusal");
    report["refusal_status"] = metaOrNull("queue_refusal_status");
    report["refused_at"] = metaOrNull("queue_refused_at");
    // Unlike the refusal fields, which are null when unknown, this key is left out altogether.
    if (appVersion && isWellFormed(*appVersion)) report["app_version"] = *appVersion;
    return report;
}

}  // namespace ZorurAza
