// State of the server side and the requirements that work on the capture
// store alone.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "Platform/Http/Url.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/ServerNotes/ObjectPath.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"
#include "ZorurAza/Session/Session.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace ZorurAza {

using namespace ServerNotesSupport;

ServerNotes::ServerNotes(CaptureStore& captures, std::optional<std::string> app, std::optional<std::string> appVersion)
    : captures_(captures),
      app_(std::move(app)),
      appVersion_(std::move(appVersion)),
      now_([] { return std::chrono::system_clock::now(); }) {}

// Returns a copy taken under the lock, so the caller runs the source with the lock released and a
// concurrent setPersonKey cannot replace it in mid-call.
ServerNotes::PersonKeySource ServerNotes::personKey() const {
    std::lock_guard guard(sourcesLock_);
    return personKey_;
}

void ServerNotes::setPersonKey(PersonKeySource source) {
    std::lock_guard guard(sourcesLock_);
    personKey_ = std::move(source);
}

ServerNotes::InFlightSource ServerNotes::inFlight() const {
    std::lock_guard guard(sourcesLock_);
    return inFlight_;
}

void ServerNotes::setInFlight(InFlightSource source) {
    std::lock_guard guard(sourcesLock_);
    inFlight_ = std::move(source);
}

TokenSource ServerNotes::tokens(Session& session, std::stop_token stop) {
    // The session is captured by reference and must outlive the returned source; the stop token is
    // copied. Each call asks the session again rather than reusing an earlier token.
    return [&session, stop] { return session.accessToken(stop); };
}

std::string ServerNotes::captureEndpoint() const {
    if (!app_) throw Refused::noApp();
    auto address = Platform::appendingPathComponents(*app_, {"api", "watch", "capture"});
    // An origin that cannot be extended to an address is reported just like a missing one.
    if (!address) throw Refused::noApp();
    return *address;
}

std::optional<std::string> ServerNotes::meta(const std::string& key) { return captures_.meta(key); }

void ServerNotes::setMeta(const std::string& key, const std::string& value) { upsertMeta(key, value); }

void ServerNotes::upsertMeta(const std::string& key, const std::string& value) {
    captures_.db()->run(upsertMetaSQL, {key, value});
}

void ServerNotes::materialize(const std::string& org) {
    // Adoption comes before the captures are listed, so the loop sees the note ids it leaves and
    // does not seed over them.
    adoptEarlierStore();
    for (const auto& record : captures_.all()) {
        if (record.noteID || record.state == CaptureState::recording) continue;
        // Using the capture's own id as note id is also the mark localNote relies on to tell such
        // seeds from notes of an earlier store.
        captures_.db()->run("update capture set note_id = ?, org_id = ? where id = ?", {record.id, org, record.id});
    }
}

// Sources are asked in order of precedence: the unresolved set, then the kept note, then the
// earlier store's note. The lock covers the set lookup alone and is released before the store is
// queried.
Privacy ServerNotes::privacy(const CaptureRecord& record) {
    {
        std::lock_guard guard(privacyLock_);
        if (unresolvedPrivacy_.contains(record.id)) return Privacy::private_;
    }
    try {
        if (auto kept = captures_.kept(record.id)) return kept->privacy;
    } catch (const std::exception&) {
        Platform::logFailure("privacy: kept note of " + record.id, std::current_exception());
    }
    try {
        if (auto local = localNote(record)) return local->isPrivate ? Privacy::private_ : Privacy::standard;
    } catch (const std::exception&) {
        Platform::logFailure("privacy: earlier note of " + record.id, std::current_exception());
    }
    return Privacy::standard;
}

std::optional<CaptureNote> ServerNotes::view(const CaptureRecord& record) {
    if (!record.noteID) return std::nullopt;
    const auto kept = captures_.kept(record.id);
    CaptureNote note;
    note.id = *record.noteID;
    note.privacy = kept ? kept->privacy : Privacy(Privacy::standard);
    // A created note without a transcript already counts as synced; once a transcript exists, the
    // note must also be filled.
    note.synced = record.noteCreated && (!record.rawTranscript || record.noteFilled);
    note.deleted = kept && kept->deleted;
    // The texts are handed out for standard notes only. A private note still shows its id and
    // flags, but its body, line and text stay unset.
    if (kept && note.privacy == Privacy::standard) {
        note.body = kept->body;
        note.line = kept->line;
        note.text = kept->text;
    }
    return note;
}

std::optional<LocalNote> ServerNotes::localNote(const CaptureRecord& record) {
    // A note id equal to the capture id is a seed from materialize, so the earlier tables are not
    // queried for it.
    if (!record.noteID || *record.noteID == record.id) return std::nullopt;
    if (!hasEarlierNoteTables()) return std::nullopt;
    return earlierNote(*record.noteID);
}

std::optional<LocalNote> ServerNotes::earlierNote(const std::string& noteID) {
    // The subquery counts the note's outbox rows in the same statement, so three waiting changes
    // read as unsent = 3 and set the flag.
    const auto rows = captures_.db()->query(
        "select privacy, head_version, ciphertext, (select count(*) from outbox o where o.note_id = n.id) unsent\n"
        "from note n where n.id = ?",
        {noteID});
    if (rows.empty()) return std::nullopt;
    const SQLRow& row = rows.front();
    LocalNote note;
    note.isPrivate = asString(row, "privacy") == "private";
    if (auto head = row.find("head_version"); head != row.end()) {
        // Only a numeric head_version counts as having reached the server; a null column leaves
        // onServer false.
        note.onServer = head->second.kind() == SQLValue::Kind::integer || head->second.kind() == SQLValue::Kind::real;
    }
    note.ciphertext = asString(row, "ciphertext");
    note.unsent = asInt(row, "unsent").value_or(0) > 0;
    return note;
}

std::string ServerNotes::audioPath(const CaptureRecord& record, const std::string& prefix) {
    // A capture that has no note yet is filed under its own id, the same id materialize would give
    // its note, so the folder stays the same afterwards.
    const std::string& note = record.noteID ? *record.noteID : record.id;
    // The extension follows the privacy at the time of the call, so the name of one capture
    // changes from ".wav" to ".sealed" when its note turns private.
    return ObjectPath::object(prefix, note, record.id, privacy(record) == Privacy::private_ ? ".sealed" : ".wav");
}

std::int64_t ServerNotes::audioSize(const CaptureRecord& record) const {
    // The name is checked before a path is built from it; a name that is not a plain file name
    // reads as size 0, like a file that stat cannot find.
    if (!CaptureStore::isPlainFileName(record.audioFile)) return 0;
    struct stat status {};
    if (::stat(captures_.audioURL(record).c_str(), &status) != 0) return 0;
    return static_cast<std::int64_t>(status.st_size);
}

// The two steps are wrapped separately, so a failure to keep the note private does not stop the
// key from being deleted.
void ServerNotes::forgetTransitKey(Forget what, const std::string& captureID, const std::string& noteID) {
    if (what == Forget::keyAndMarkPrivate) {
        Platform::bestEffort("forget transit key: keep the note private", [&] {
            std::optional<KeptNote> old;
            // A kept note that cannot be read is logged and treated as absent, so the private mark
            // is still written.
            try {
                old = captures_.kept(captureID);
            } catch (const std::exception&) {
                Platform::logFailure("forget transit key: kept note of " + captureID, std::current_exception());
            }
            // Built afresh instead of editing the old note: only the deleted flag, the waiting
            // state and the version carry over, and the old body, line and text are not copied
            // into a note that is now private.
            KeptNote note;
            note.noteID = noteID;
            note.privacy = Privacy::private_;
            if (old) {
                note.deleted = old->deleted;
                note.waiting = old->waiting;
                note.version = old->version;
            }
            captures_.keepNote(captureID, note);
        });
    }
    Platform::bestEffort("forget transit key", [&] {
        // The id is lowercased for the match, so "AB-1" deletes the row stored as "ab-1"; a row
        // stored with capitals would not match.
        captures_.db()->run("delete from transit_key where note_id = ?", {lowerASCII(noteID)});
    });
}

bool ServerNotes::isUnresolved(const std::string& captureID) const {
    std::lock_guard guard(privacyLock_);
    return unresolvedPrivacy_.contains(captureID);
}

// Returns a copy of the head made under the lock, so it stays valid when the map changes later;
// none means no head is recorded for the capture.
std::optional<std::string> ServerNotes::privacyHead(const std::string& captureID) const {
    std::lock_guard guard(privacyLock_);
    auto found = privacyHeads_.find(captureID);
    if (found == privacyHeads_.end()) return std::nullopt;
    return found->second;
}

}  // namespace ZorurAza
