/*
 * Gives each test its own capture database and audio folder with the server notes code on top,
 * plus helpers to write rows and recordings and read them back. Rows are inserted with plain SQL,
 * so a test can start from any mix of flags without going through the steps that normally set
 * them. Time comes from a field the test can change, which makes age limits testable without
 * waiting.
 */
#pragma once

#include "ZorurAza/Capture/CaptureStore.h"
#include "ZorurAza/Network/SupabaseHTTP.h"
#include "ZorurAza/ServerNotes/ServerNotes.h"

#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace TestSupport {

inline ZorurAza::CaptureTime atSeconds(double value) {
    // The cast cuts off whatever is finer than the clock's tick, while fractions such as .25 s
    // survive if the tick allows them.
    return ZorurAza::CaptureTime(
        std::chrono::duration_cast<ZorurAza::CaptureTime::duration>(std::chrono::duration<double>(value)));
}

// A kept note with only its id and privacy.
inline ZorurAza::KeptNote keptNote(std::string noteID, ZorurAza::Privacy privacy) {
    ZorurAza::KeptNote note;
    note.noteID = std::move(noteID);
    note.privacy = privacy;
    return note;
}

// A capture row as the store holds it, built field by field.
struct CaptureRow {
    std::string id;
    std::string state = "recorded";
    // With the default duration of 5000 ms a capture ends at 1005 s, the moment the tests on age
    // count from.
    double startedAt = 1000;
    std::optional<std::int64_t> durationMs = 5000;
    std::optional<std::string> noteID = std::nullopt;
    std::optional<std::string> orgID = std::nullopt;
    std::optional<std::string> rawTranscript = std::nullopt;
    std::optional<std::string> lastError = std::nullopt;
    bool audioUploaded = false;
    bool noteCreated = false;
    bool noteFilled = false;
    bool serverWritten = false;
    // Designated initializers must follow the order of declaration, so a field moved within this
    // struct breaks the tests that name it.
    std::optional<std::int64_t> speechEndMs = std::nullopt;
};

// A capture store in a fresh folder and the server side over it, its clock
// fixed at `clockNow` seconds.
class NotesFixture : public ::testing::Test {
protected:
    NotesFixture() {
        // The order is fixed: the store needs the open database, and the notes object refers to
        // the store.
        db = ZorurAza::CaptureStore::openDatabase(folder / "notes.sqlite");
        store = std::make_unique<ZorurAza::CaptureStore>(db, folder / "audio");
        notes = std::make_unique<ZorurAza::ServerNotes>(*store, "https://app.example/");
        // The clock reads clockNow on every call, so a test can move time between two syncs.
        notes->setClock([this] { return atSeconds(clockNow); });
    }

    void insert(const CaptureRow& row) {
        // An empty optional becomes SQL null, which keeps "no value" distinct from zero or an
        // empty text.
        auto value = [](const auto& optional) -> ZorurAza::SQLValue {
            if (!optional) return ZorurAza::SQLValue::null();
            return ZorurAza::SQLValue(*optional);
        };
        // The fourteen values are bound by position and must stay in the order of the columns. The
        // audio file is named after the id, so a recording has to be written as id plus ".wav" to
        // be found.
        db->run(
            "insert into capture (id, state, audio_file, started_at, duration_ms, note_id, org_id, raw_transcript, "
            "last_error, audio_uploaded, note_created, note_filled, server_written, speech_end_ms) "
            "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {row.id, row.state, row.id + ".wav", row.startedAt, value(row.durationMs), value(row.noteID),
             value(row.orgID), value(row.rawTranscript), value(row.lastError), row.audioUploaded ? 1 : 0,
             row.noteCreated ? 1 : 0, row.noteFilled ? 1 : 0, row.serverWritten ? 1 : 0, value(row.speechEndMs)});
    }

    ZorurAza::CaptureRecord record(const std::string& id) {
        auto found = store->capture(id);
        EXPECT_TRUE(found) << id;
        // A missing row fails the test but doesn't end it, so an empty record is returned to avoid
        // reading an empty optional.
        return found.value_or(ZorurAza::CaptureRecord{});
    }

    void writeAudio(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a sync reads the file.
        std::ofstream(store->audioDir() / name, std::ios::binary) << bytes;
    }

    // Members are destroyed in reverse order: notes goes before the store it refers to, and the
    // folder goes last, after the database in it is released.
    TemporaryFolder folder{"servernotes"};
    std::shared_ptr<ZorurAza::Database> db;
    std::unique_ptr<ZorurAza::CaptureStore> store;
    std::unique_ptr<ZorurAza::ServerNotes> notes;
    double clockNow = 100000;
};

}  // namespace TestSupport
