/*
 * Sets up a capture store in a temporary folder, the server notes over it, and a hand-off whose
 * uploads run in a manual background session, so that a test decides when each upload ends. A test
 * inserts a capture row, its recording and its note's transit key, then runs a pass or asks which
 * jobs are owed. The answer helper plays the server: its reply goes through the manual session and
 * the attached handler into the hand-off's completion. One settable number is the clock for both
 * notes and hand-off, and logged events gather in a locked list that tests search by name.
 */
#pragma once

#include "Platform/Bytes.h"
#include "ZorurAza/BackgroundUploads/BackgroundUploads.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/CaptureHandoff/CaptureHandoff.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "tests/Support/FileContents.h"
#include "tests/Support/ManualBackgroundSession.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

// Takes fractions too: 2806.5 is half a second past 2806. What is finer than the clock's tick is
// cut off.
inline ZorurAza::CaptureTime atSeconds(double value) {
    return ZorurAza::CaptureTime(
        std::chrono::duration_cast<ZorurAza::CaptureTime::duration>(std::chrono::duration<double>(value)));
}

// Bytes that differ from part to part, so a part out of place shows.
inline std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    // With parts of 100 bytes, the parts begin with 0, 44 and 88. Without the i / 251 term the
    // bytes would repeat every 256, and parts sized in multiples of 256 would look the same.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) % 256);
    return bytes;
}

// A capture row as the store holds it. The defaults make a capture that owes
// everything: its own standard note in "org-1", speech heard, transcribed.
struct HandoffRow {
    // Also names the recording, as id + ".wav", and the note when noteID is empty.
    std::string id;
    std::string state = "transcribed";
    double startedAt = 1000;
    std::optional<std::int64_t> durationMs = 5000;     // ends at 1005 s
    std::optional<std::string> noteID = std::nullopt;  // none: the capture id
    std::optional<std::string> orgID = "org-1";
    // Empty means no transcript yet, while "" is a transcript that came out blank; the hand-off
    // treats the two differently.
    std::optional<std::string> rawTranscript = "buy more tea";
    // Empty means that no speech was heard, which leads to the aside question instead of a plain
    // note.
    std::optional<std::int64_t> speechEndMs = 4000;
    // Each flag set here puts a step behind the capture. With audioUploaded and noteCreated set,
    // for example, only the fill is still owed.
    bool audioUploaded = false;
    bool noteCreated = false;
    bool noteFilled = false;
    bool serverWritten = false;
};

// A capture store with the server notes over it, and the hand-off over the
// manual twin of the background session, every clock virtual.
class HandoffFixture : public ::testing::Test {
protected:
    // Object names carry this id in lower case without its dashes.
    static constexpr const char* keyID = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
    static constexpr const char* otherKeyID = "11111111-2222-3333-4444-555555555555";

    HandoffFixture() {
        db = ZorurAza::CaptureStore::openDatabase(folder / "notes.sqlite");
        store = std::make_unique<ZorurAza::CaptureStore>(db, folder / "audio");
        notes = std::make_unique<ZorurAza::ServerNotes>(*store, "https://app.example/");
        // Notes and hand-off both read clockNow at the moment of each call, so assigning it moves
        // the two together. A test that needs them apart sets one clock again.
        notes->setClock([this] { return atSeconds(clockNow); });
        uploads = std::make_shared<ZorurAza::BackgroundUploads>(
            ZorurAza::BackgroundUploads::configuration(std::string(ZorurAza::CaptureHandoff::sessionIdentifier)),
            system.maker());
        handoff = std::make_unique<ZorurAza::CaptureHandoff>(*store, *notes, http, uploads, folder / "Handoff");
        handoff->setNow([this] { return atSeconds(clockNow); });
        handoff->setLog([this](const std::string& event, const nlohmann::json& fields) {
            std::lock_guard guard(eventsLock);
            events.emplace_back(event, fields);
        });
        // The handler reaches the hand-off through this fixture, so the hand-off must exist before
        // the session delivers anything.
        uploads->attach([this](const std::string& description, std::optional<std::int64_t> status,
                               const Platform::Bytes& body,
                               std::exception_ptr error) { handoff->complete(description, status, body, error); });
    }

    void insert(const HandoffRow& row) {
        // Keeps an empty optional apart from an empty string: the first is stored as SQL null, the
        // second as text.
        auto value = [](const auto& optional) -> ZorurAza::SQLValue {
            if (!optional) return ZorurAza::SQLValue::null();
            return ZorurAza::SQLValue(*optional);
        };
        db->run(
            "insert into capture (id, state, audio_file, started_at, duration_ms, note_id, org_id, raw_transcript, "
            "audio_uploaded, note_created, note_filled, server_written, speech_end_ms) "
            "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {row.id, row.state, row.id + ".wav", row.startedAt, value(row.durationMs), row.noteID.value_or(row.id),
             value(row.orgID), value(row.rawTranscript), row.audioUploaded ? 1 : 0, row.noteCreated ? 1 : 0,
             row.noteFilled ? 1 : 0, row.serverWritten ? 1 : 0, value(row.speechEndMs)});
    }

    // The capture, its recording and its note's transit key.
    void owe(const HandoffRow& row, const std::string& recording, const std::string& key = keyID) {
        insert(row);
        writeAudio(row.id, recording);
        // Keys are filed by note, not by capture; the two ids differ when the row names another
        // note.
        addKey(row.noteID.value_or(row.id), key);
    }

    void addKey(const std::string& note, const std::string& id = keyID) {
        store->addTransitKeys({transitKey(note, id)}, ZorurAza::CaptureStore::Taken::yes);
    }

    static ZorurAza::TransitKey transitKey(const std::string& note, const std::string& id = keyID) {
        Platform::Bytes key(32);
        // Only the first character of the id shapes the key. For keyID it is '0', 48, giving 48,
        // 55, 62 and so on, wrapping past 255. otherKeyID starts with '1' and so gives different
        // bytes; two ids with the same first character would share a key.
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<unsigned char>(i * 7 + id[0]);
        return {note, id, key};
    }

    void writeAudio(const std::string& id, const std::string& bytes) {
        std::ofstream(store->audioDir() / (id + ".wav"), std::ios::binary) << bytes;
    }

    // The server's aside verdict "note" is already kept: the note is due.
    void noteDue(const std::string& id) { notes->recordAside(id, ZorurAza::Aside::note); }

    ZorurAza::CaptureRecord record(const std::string& id) {
        auto found = store->capture(id);
        // An unknown id fails the test but still yields a blank record, so the caller runs on
        // without an exception.
        EXPECT_TRUE(found) << id;
        return found.value_or(ZorurAza::CaptureRecord{});
    }

    std::vector<std::string> kindTexts(const std::vector<ZorurAza::CaptureHandoff::Kind>& kinds) {
        std::vector<std::string> texts;
        for (const auto& kind : kinds)
            texts.push_back(kind.text());
        return texts;
    }

    // The descriptions the session runs now, oldest first.
    std::vector<std::string> running() {
        std::vector<std::string> descriptions;
        for (const auto& upload : system.uploads())
            if (upload.state == Platform::BackgroundTaskState::running) descriptions.push_back(*upload.description);
        return descriptions;
    }

    // The server's answer to the newest task with that description, handed
    // to the hand-off through the transport.
    void answer(const std::string& description, std::optional<std::int64_t> status, const std::string& body,
                std::exception_ptr error = {}) {
        // The body must arrive before the task completes, and nothing reaches the hand-off until
        // deliver. An unknown description ends only this helper, and the calling test goes on.
        const auto upload = system.upload(description);
        ASSERT_TRUE(upload) << description;
        if (!body.empty()) system.receive(upload->identifier, body);
        system.complete(upload->identifier, status, error);
        system.deliver();
    }

    std::vector<std::pair<std::string, nlohmann::json>> eventsNamed(const std::string& name) {
        // Returns copies made under the lock, so events logged later do not change a result
        // already held.
        std::lock_guard guard(eventsLock);
        std::vector<std::pair<std::string, nlohmann::json>> found;
        for (const auto& event : events)
            if (event.first == name) found.push_back(event);
        return found;
    }

    std::filesystem::path staged(const std::string& id) const { return folder / "Handoff" / id; }

    // Declared first and so destroyed last, after the database and the hand-off that use files in
    // it.
    TemporaryFolder folder{"handoff"};
    std::shared_ptr<ZorurAza::Database> db;
    std::unique_ptr<ZorurAza::CaptureStore> store;
    std::unique_ptr<ZorurAza::ServerNotes> notes;
    ZorurAza::SupabaseHTTP http{ZorurAza::Endpoint{"https://db.example/base/", "anon-key"}};
    ManualBackgroundSystem system;
    std::shared_ptr<ZorurAza::BackgroundUploads> uploads;
    std::unique_ptr<ZorurAza::CaptureHandoff> handoff;
    // 95 seconds after a default capture's end at 1005 s, well inside the 900 seconds before it
    // turns stale.
    double clockNow = 1100;
    std::mutex eventsLock;
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

}  // namespace TestSupport
