// Adopting an earlier store in the same database, and the listing of the
// notes the person's captures became.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ZorurAza {

using namespace ServerNotesSupport;

bool ServerNotes::hasEarlierNoteTables() {
    bool note = false;
    bool outbox = false;
    for (const auto& row : captures_.db()->query("select name from sqlite_master where type = 'table'")) {
        const auto name = asString(row, "name");
        // Both tables have to be present; a database with only one of them is not taken for an
        // earlier store, and its captures are left as they are.
        note = note || name == "note";
        outbox = outbox || name == "outbox";
    }
    return note && outbox;
}

void ServerNotes::adoptEarlierStore() {
    // The lock spans the check and the work, so two threads cannot both find the marker missing
    // and adopt at the same time.
    std::lock_guard guard(adoptLock_);
    if (captures_.meta("earlier_store_adopted")) return;
    Database& db = *captures_.db();
    // The earlier meta table may not exist, and a query on a missing table fails, so the schema is
    // asked first.
    if (!db.query("select 1 from sqlite_master where type = 'table' and name = 'meta'").empty()) {
        for (const char* key : {"org", "capture_language"}) {
            const auto ours = db.query("select value from capture_meta where key = ?", {key});
            // A value already set here wins over the earlier one. That also makes a repeated run
            // harmless, since it does not overwrite what was chosen in between.
            if (!ours.empty() && asString(ours.front(), "value")) continue;
            const auto earlier = db.query("select value from meta where key = ?", {key});
            if (earlier.empty()) continue;
            if (auto value = asString(earlier.front(), "value")) upsertMeta(key, *value);
        }
    }
    // The transaction makes the reconciling all or nothing. The marker is written after it, so an
    // exception on the way leaves adoption undone and the next call starts over.
    if (hasEarlierNoteTables()) db.transaction([this] { reconcileCaptureNotes(); });
    upsertMeta("earlier_store_adopted", "1");
}

void ServerNotes::reconcileCaptureNotes() {
    Database& db = *captures_.db();
    for (const auto& record : captures_.all()) {
        // Only captures tied to a note other than their own can refer to the earlier store. One
        // detached below has no note id any more, so a second run skips it.
        if (!record.noteID || *record.noteID == record.id) continue;
        // Inside the adoption's transaction the earlier tables stay as they
        // were found.
        const auto local = earlierNote(*record.noteID);
        if (local && local->onServer) {
            db.run("update capture set note_created = 1 where id = ?", {record.id});
            // The note is on the server but has content that was not sent, so the capture is
            // opened again for filling while the note itself stays created.
            if (local->unsent) db.run("update capture set note_filled = 0 where id = ?", {record.id});
        } else {
            // The earlier note never reached the server: the capture will
            // get a note of its own.
            db.run("update capture set note_id = null, org_id = null, note_filled = 0, server_written = 0 where id = ?",
                   {record.id});
        }
    }
}

// The answer is checked as a whole before the store is touched; then each row is kept, and a
// standard note with text also closes the matching capture's note steps.
void ServerNotes::fetchKeptNotes(const std::string& address, const SupabaseHTTP& http, const TokenSource& token,
                                 std::stop_token stop) {
    const std::string bearer = token();
    const HTTPResponse answer = http.send("GET", address + "?limit=" + std::to_string(listingLimit), bearer,
                                          std::nullopt, "application/json", {}, stop);
    if (answer.status == 401) throw AuthError::signedOut();
    std::optional<nlohmann::json> rows;
    if (answer.status == 200) rows = parseJSON(answer.data);
    // One row that is not an object refuses the entire listing, so a damaged answer is not applied
    // in part.
    const bool readable =
        rows && rows->is_array() &&
        std::all_of(rows->begin(), rows->end(), [](const nlohmann::json& row) { return row.is_object(); });
    if (!readable) throw Refused::server("read", answer.status, answer.text());

    Database& db = *captures_.db();
    for (const auto& row : *rows) {
        const auto captureID = textOf(row, "capture_id");
        const auto noteID = textOf(row, "note_id");
        if (!captureID || !noteID) continue;
        const Privacy privacy = textOf(row, "privacy") == "private" ? Privacy::private_ : Privacy::standard;
        const bool deleted = boolOf(row, "deleted").value_or(false);
        // The server kept it as a note, so it is no longer set aside here.
        if (aside(*captureID) == Aside::setAside && !deleted) upsertMeta("aside:" + *captureID, "note");

        KeptNote note;
        note.noteID = *noteID;
        note.privacy = privacy;
        note.body = textOf(row, "body");
        note.deleted = deleted;
        note.waiting = boolOf(row, "waiting").value_or(false);
        if (auto version = row.find("version"); version != row.end()) note.version = integerOf(*version);
        note.line = textOf(row, "line");
        note.text = textOf(row, "text");
        // The row is kept even for private, deleted or blank notes; the filter that follows
        // concerns only the capture's own state.
        captures_.keepNote(*captureID, note);

        if (privacy != Privacy::standard || isBlank(note.body)) continue;
        const auto record = captures_.capture(*captureID);
        // A capture still being recorded is left alone, and so is an id this store does not know.
        if (!record || record->state == CaptureState::recording) continue;
        // The server's text becomes the transcript only where none was made yet; a capture already
        // transcribed keeps its own.
        if (record->state == CaptureState::recorded)
            captures_.markTranscribed(*captureID, *note.body, "server", std::nullopt);
        // With these three flags set, creating and filling count as done, so the server's text is
        // not sent back to it. The audio flag is left as it was, and the recording can still be
        // uploaded.
        db.run("update capture set note_created = 1 where id = ?", {*captureID});
        db.run("update capture set note_filled = 1 where id = ?", {*captureID});
        db.run("update capture set server_written = 1 where id = ?", {*captureID});
    }
}

}  // namespace ZorurAza
