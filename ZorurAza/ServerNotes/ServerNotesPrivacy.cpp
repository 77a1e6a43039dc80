// Establishing the privacy of captures' notes and getting their transit keys.
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "Platform/Crypto/Uuid.h"
#include "Platform/Http/Url.h"
#include "Platform/Log/BestEffort.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/ServerNotesSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ZorurAza {

using namespace ServerNotesSupport;

// The server_written flag plays no part, so a capture can be finished without it, as after a
// sealed fill.
bool ServerNotes::isFinished(const CaptureRecord& record) {
    return record.state == CaptureState::transcribed && record.noteCreated && record.noteFilled && record.audioUploaded;
}

// Puts the captures whose note may have changed its privacy elsewhere back among the unresolved,
// where they read private until lookUpPrivacy settles them again.
void ServerNotes::invalidatePrivacy() {
    std::vector<CaptureRecord> all;
    try {
        // If the store cannot be read, the failure is logged and the unresolved set stays as it
        // was.
        all = captures_.all();
    } catch (const std::exception&) {
        Platform::logFailure("invalidate privacy", std::current_exception());
        return;
    }
    // The ids are gathered before the lock is taken, because isSetAside reads the store; the lock
    // then covers only the insertion.
    std::vector<std::string> ids;
    for (const auto& record : all) {
        if (record.state == CaptureState::recording || !record.noteID) continue;
        // A capture whose own note has not been created meets neither condition, since nobody can
        // have changed a note that does not exist. Set-aside captures need their own test: their
        // flags are all set, yet without a transcript they do not count as finished.
        const bool createdUnfinished = record.noteCreated && !isFinished(record);
        const bool anotherNote = !record.noteCreated && *record.noteID != record.id;
        if ((createdUnfinished || anotherNote) && !isSetAside(record.id)) ids.push_back(record.id);
    }
    std::lock_guard guard(privacyLock_);
    unresolvedPrivacy_.insert(ids.begin(), ids.end());
}

// A mark that cannot be read counts as not set aside, because aside returns nothing in that case.
bool ServerNotes::isSetAside(const std::string& captureID) { return aside(captureID) == Aside::setAside; }

void ServerNotes::refreshPrivacy(const TokenSource& token, const SupabaseHTTP& http, std::stop_token stop) {
    std::vector<CaptureRecord> candidates = captures_.all();
    // A capture the server set aside has no note there to ask about; while
    // it waits for its transcript it is not finished, yet nothing of it is
    // ever written.
    std::erase_if(candidates, [this](const CaptureRecord& record) {
        return record.state == CaptureState::recording || !record.noteID || isFinished(record) || isSetAside(record.id);
    });
    {
        // All candidates become unresolved before the first request. If a lookup fails or the loop
        // ends early, the remaining ones read private instead of keeping an outdated answer.
        std::lock_guard guard(privacyLock_);
        for (const auto& record : candidates)
            unresolvedPrivacy_.insert(record.id);
    }
    for (const auto& record : candidates) {
        // Without an organisation there is nothing to ask: it stays private.
        if (!record.orgID) continue;
        try {
            lookUpPrivacy(record, token, http, stop);
        } catch (const std::exception& error) {
            // A fatal error ends the whole pass, as the next lookups would meet it too.
            if (isFatalSyncError(error)) throw;
            // It stays unresolved, so it reads private; the next one follows.
            Platform::logFailure("capture privacy of " + record.id, std::current_exception());
        }
    }
}

void ServerNotes::lookUpPrivacy(const CaptureRecord& record, const TokenSource& token, const SupabaseHTTP& http,
                                std::stop_token stop) {
    const std::string bearer = token();
    // Each value is percent-encoded, so an id holding "&", "#" or "=" stays
    // inside its own filter instead of adding or cutting one.
    const std::string path = "rest/v1/note?id=eq." + Platform::percentEncode(*record.noteID) + "&org_id=eq." +
                             Platform::percentEncode(*record.orgID) + "&select=privacy,ciphertext";
    const HTTPResponse answer = http.send("GET", path, bearer, std::nullopt, "application/json", {}, stop);
    if (answer.status == 401) throw AuthError::signedOut();
    const auto refusal = [&] {
        return Refused::server("capture privacy", answer.status, "the note's current privacy could not be established");
    };
    if (answer.status != 200) throw refusal();
    const auto rows = parseJSON(answer.data);
    if (!rows || !rows->is_array()) throw refusal();
    if (rows->empty()) {
        // A capture's own note that was never made cannot have been made
        // private anywhere.
        if (record.noteCreated || *record.noteID != record.id) throw refusal();
        std::lock_guard guard(privacyLock_);
        unresolvedPrivacy_.erase(record.id);
        return;
    }
    if (rows->size() != 1 || !rows->front().is_object()) throw refusal();
    const nlohmann::json& row = rows->front();
    const auto word = textOf(row, "privacy");
    const auto privacy = word ? Privacy::fromRawValue(*word) : std::nullopt;
    // An unknown or missing privacy word is refused and not read as standard, so the capture goes
    // on reading private.
    if (!privacy) throw refusal();

    // The row fetched here carries only privacy and ciphertext, so the other fields are taken over
    // from the kept note, or they would be lost when it is replaced. Body, line and text are
    // carried only for a standard note; once it is private, its plain text is dropped from the
    // kept copy.
    const auto old = captures_.kept(record.id);
    KeptNote note;
    note.noteID = *record.noteID;
    note.privacy = *privacy;
    if (old) {
        if (*privacy == Privacy::standard) {
            note.body = old->body;
            note.line = old->line;
            note.text = old->text;
        }
        note.deleted = old->deleted;
        note.waiting = old->waiting;
        note.version = old->version;
    }
    captures_.keepNote(record.id, note);

    const auto ciphertext = textOf(row, "ciphertext");
    const auto head = ciphertext ? decodeBytea(*ciphertext) : std::nullopt;
    // The capture leaves the unresolved set last, after the new privacy is stored and its head
    // updated, so nobody sees it as resolved with the earlier state.
    std::lock_guard guard(privacyLock_);
    if (head) {
        privacyHeads_[record.id] = *head;
    } else {
        privacyHeads_.erase(record.id);
    }
    unresolvedPrivacy_.erase(record.id);
}

bool ServerNotes::needsTransitKey(const CaptureRecord& record) {
    const bool hasText = !isBlank(record.rawTranscript);
    if (record.noteID && *record.noteID == record.id) {
        // With the audio uploaded and the note created, the key is needed only to fill in text
        // that is still owed. Before that it is needed even without text, for the audio and the
        // creation.
        if (record.audioUploaded && record.noteCreated) return !record.noteFilled && hasText;
        return true;
    }
    // For a capture in another note, the key can stay needed after filling: audio uploaded, note
    // filled and text present still give true until server_written is set. Without text, the
    // uploaded audio is enough to end the need.
    if (record.audioUploaded && (record.noteFilled || !hasText)) return !record.serverWritten && hasText;
    return true;
}

void ServerNotes::issueTransitKeys(const TokenSource& token, const SupabaseHTTP& http, std::stop_token stop) {
    // One request is made per organisation. The lists mix notes that lack a key with fresh ids for
    // the reserve, and the set below remembers which ids are fresh.
    std::map<std::string, std::vector<std::string>> lists;  // organisation -> note ids
    std::set<std::string> ahead;

    for (const auto& record : captures_.all()) {
        if (record.state == CaptureState::recording || !record.noteID || !record.orgID) continue;
        if (isUnresolved(record.id)) continue;
        bool isPrivate = false;
        bool known = false;
        try {
            if (auto kept = captures_.kept(record.id)) {
                isPrivate = kept->privacy == Privacy::private_;
                known = true;
            }
        } catch (const std::exception&) {
            Platform::logFailure("transit keys: kept note of " + record.id, std::current_exception());
        }
        // The kept note decides where there is one; the local note is consulted only in its
        // absence.
        if (!known) {
            try {
                if (auto local = localNote(record)) isPrivate = local->isPrivate;
            } catch (const std::exception&) {
                Platform::logFailure("transit keys: earlier note of " + record.id, std::current_exception());
            }
        }
        // The unresolved set is asked a second time, so a capture added to it while the store was
        // being read is still left out.
        if (isPrivate || isUnresolved(record.id) || !needsTransitKey(record)) continue;
        // Keys are looked up and stored under lower-case note ids, so spellings that differ only
        // in case share one key.
        const std::string note = lowerASCII(*record.noteID);
        if (captures_.transitKey(note)) continue;
        auto& list = lists[*record.orgID];
        // Several captures may belong to the same note, which must appear only once in the
        // request.
        if (std::find(list.begin(), list.end(), note) == list.end()) list.push_back(note);
    }

    if (const auto org = captures_.meta("org")) {
        // Tops up the reserve of keys not yet tied to a note. With a pool size of 5 and 3 open
        // keys, two fresh ids are requested; with 5 or more open, none.
        const std::int64_t open = captures_.openTransitKeyCount();
        for (std::int64_t i = open; i < static_cast<std::int64_t>(transitPoolSize); ++i) {
            std::string fresh = Platform::newUuid();
            // The answer's ids are lowered before they are looked up in this set, so a fresh id
            // has to be in lower case to be recognised.
            ahead.insert(fresh);
            lists[*org].push_back(std::move(fresh));
        }
    }

    for (const auto& [org, notes] : lists) {
        if (notes.empty()) continue;
        try {
            const std::string bearer = token();
            const nlohmann::json body = {{"p_org", org}, {"p_notes", notes}};
            const HTTPResponse answer = http.json("POST", "rest/v1/rpc/watch_transit_issue", bearer, body, {}, stop);
            if (answer.status == 401) throw AuthError::signedOut();
            // A refused or unreadable answer stores nothing: those notes wait.
            if (answer.status != 200) continue;
            const auto rows = parseJSON(answer.data);
            if (!rows || !rows->is_array()) continue;
            // A row that is not an object discards the organisation's whole answer, while an
            // object lacking a field or holding a bad key is skipped alone further down.
            if (!std::all_of(rows->begin(), rows->end(), [](const nlohmann::json& row) { return row.is_object(); })) {
                continue;
            }
            std::vector<TransitKey> taken;
            std::vector<TransitKey> untaken;
            for (const auto& row : *rows) {
                const auto noteID = textOf(row, "note_id");
                const auto keyID = textOf(row, "key_id");
                const auto keyText = textOf(row, "key");
                if (!noteID || !keyID || !keyText) continue;
                auto key = Seal::base64(*keyText);
                // Only a key of exactly 32 bytes is stored; otherwise its note has none and asks
                // again on a later run.
                if (!key || key->size() != 32) continue;
                TransitKey transitKey{lowerASCII(*noteID), *keyID, std::move(*key)};
                (ahead.contains(transitKey.noteID) ? untaken : taken).push_back(std::move(transitKey));
            }
            // Keys for existing notes are stored as taken, those for fresh ids as not taken, so
            // the reserve stays available to later notes.
            captures_.addTransitKeys(taken, CaptureStore::Taken::yes);
            captures_.addTransitKeys(untaken, CaptureStore::Taken::no);
        } catch (const std::exception& error) {
            // An ordinary failure costs only this organisation its keys and the loop goes on; a
            // fatal one ends it for those that follow.
            if (isFatalSyncError(error)) throw;
            Platform::logFailure("transit keys for an organisation", std::current_exception());
        }
    }
}

}  // namespace ZorurAza
