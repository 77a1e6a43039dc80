/*
 * Tests the capture store's operations against a real database and real audio files under a
 * temporary root. Each test inserts rows, calls the store, and then checks both sides, the row
 * through the store or plain SQL and the files on disk. The rules they share are that a change
 * touches its own columns, that files are removed or written only for a row that exists, and that
 * a stored file name is used only if it is plain. The recordings are 16 kHz, 16-bit mono, so a
 * millisecond is 16 samples or 32 bytes, from which the expected sizes follow.
 */
#include "StoreFixture.h"

#include "ZorurAza/Recording/PCMWriter.h"
#include "ZorurAza/Recording/SpeechClock.h"
#include "tests/Support/RunTool.h"

using namespace TestSupport;
using namespace ZorurAza;
namespace fs = std::filesystem;

namespace {

class OperationsTest : public StoreFixture {
protected:
    // The base set-up has to run before open(); after both, every test begins with a usable store.
    void SetUp() override {
        StoreFixture::SetUp();
        open();
    }

    // A finished recording of `ms` milliseconds for the capture `id`.
    void record(const std::string& id, std::int64_t ms) {
        PCMWriter writer(root / "Audio" / (id + ".wav"), 16000);
        // For 100 ms this writes 1600 samples. They are all 100 rather than 0, so the audio is not
        // plain silence.
        writer.append(std::vector<std::int16_t>(static_cast<std::size_t>(ms * 16), 100));
        writer.finish();
    }

    // Asks an outside tool for the sample count, so a wrong length in the file's header is noticed
    // even where the file size is right. The trailing newline is cut so the text compares
    // directly.
    std::string soxSamples(const fs::path& file) {
        auto out = TestSupport::runTool({"soxi", "-s", file.string()}).output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
};

}  // namespace

TEST_F(OperationsTest, MetaHoldsOneRowPerKey) {
    EXPECT_EQ(store->meta("never"), std::nullopt);
    store->setMeta("k", "first");
    store->setMeta("k", "second");
    EXPECT_EQ(store->meta("k"), "second");
    // Counted in SQL because meta() would return "second" even if the first row had been left
    // beside it.
    EXPECT_EQ(db->query("select * from capture_meta where key = 'k'").size(), 1u);
}

TEST_F(OperationsTest, ReadsCapturesInTheirOrders) {
    EXPECT_TRUE(store->all().empty());
    // Inserted out of time order, so neither expected list below can come from insertion order or
    // from sorting by id.
    insertCapture("b", "recorded", 200);
    insertCapture("a", "recorded", 100.5);
    insertCapture("c", "recording", 300);
    insertCapture("d", "recorded", 50, "other-name.wav");

    std::vector<std::string> ids;
    for (const auto& record : store->all())
        ids.push_back(record.id);
    // All captures come newest first: 300, 200, 100.5, 50.
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a", "d"}));
    ids.clear();
    for (const auto& record : store->inState(CaptureState::recorded))
        ids.push_back(record.id);
    // Captures in one state come the other way round, oldest first: 50, 100.5, 200. The one still
    // recording is left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"d", "a", "b"}));
    EXPECT_TRUE(store->inState(CaptureState::transcribed).empty());

    // The half second must survive storage, so start times are not cut to whole seconds.
    EXPECT_EQ(store->capture("a")->startedAt, seconds(100.5));
    EXPECT_EQ(store->capture("zz"), std::nullopt);
    EXPECT_EQ(store->captureForAudioFile("other-name.wav")->id, "d");
    // The search goes by the stored column: d's file is called other-name.wav, so the name built
    // from its id finds nothing.
    EXPECT_EQ(store->captureForAudioFile("d.wav"), std::nullopt);
}

TEST_F(OperationsTest, ChangesSetTheirColumnsOnly) {
    insertCapture("c", "recorded", 1);
    store->markHeld("c", "speech: failed (x)");
    // The second hold raises attempts to 2 and replaces the first error; it is this later text
    // that makes the record wait for the permission.
    store->markHeld("c", "cloud: unavailable (ai_permission_required)");
    store->markFilled("c");
    store->markAudioUploaded("c");
    store->markServerWritten("c");
    store->attachNote("c", "note-1", "org-1");
    auto record = *store->capture("c");
    EXPECT_EQ(record.attempts, 2);
    EXPECT_EQ(record.lastError, "cloud: unavailable (ai_permission_required)");
    EXPECT_TRUE(record.waitsForAIPermission());
    EXPECT_EQ(record.state, CaptureState::recorded);
    EXPECT_TRUE(record.noteFilled && record.audioUploaded && record.serverWritten);
    // Attaching a note sets its ids but does not count as creating it; noteCreated is a column of
    // its own.
    EXPECT_FALSE(record.noteCreated);
    EXPECT_EQ(record.noteID, "note-1");
    EXPECT_EQ(record.orgID, "org-1");

    // Statement failures reach the caller.
    db->run("drop table capture");
    EXPECT_THROW(store->all(), SQLiteError);
    EXPECT_THROW(store->markFilled("c"), SQLiteError);
}

TEST_F(OperationsTest, MarkTranscribedRemovesTheSpeechCopyAndTheBegunMark) {
    insertCapture("c", "recorded", 1);
    record("c", 100);
    writeFile(root / "Audio" / "speech" / "c.wav");
    store->markHeld("c", "speech: no speech");
    // The begun mark lives in the meta table under the capture's id, not in the capture's row, so
    // it has to be cleared separately.
    store->markTranscriptionBegun("c");
    EXPECT_EQ(store->meta("transcription_begun:c"), "1");

    store->markTranscribed("c", "hello", "speech", std::nullopt);
    auto record = *store->capture("c");
    EXPECT_EQ(record.state, CaptureState::transcribed);
    EXPECT_EQ(record.rawTranscript, "hello");
    EXPECT_EQ(record.transcribedBy, "speech");
    // The error of the earlier hold is cleared by success, otherwise a transcribed capture would
    // still look held.
    EXPECT_EQ(record.lastError, std::nullopt);
    EXPECT_EQ(record.heardTranscript, std::nullopt);
    EXPECT_FALSE(record.waitsForAIPermission());
    EXPECT_FALSE(fs::exists(root / "Audio" / "speech" / "c.wav"));
    // Only the shortened copy goes; the full recording stays after transcription.
    EXPECT_TRUE(fs::exists(root / "Audio" / "c.wav"));
    EXPECT_EQ(store->meta("transcription_begun:c"), std::nullopt);

    // Already transcribed: the new text wins.
    store->markTranscribed("c", "again", "cloud", "heard as is");
    record = *store->capture("c");
    EXPECT_EQ(record.rawTranscript, "again");
    EXPECT_EQ(record.heardTranscript, "heard as is");

    // A mark with no capture behind it: it is still cleared, and the call neither throws nor
    // creates a row, as the count of one shows.
    store->setMeta("transcription_begun:ghost", "1");
    EXPECT_NO_THROW(store->markTranscribed("ghost", "x", "speech", std::nullopt));
    EXPECT_EQ(store->meta("transcription_begun:ghost"), std::nullopt);
    EXPECT_EQ(store->all().size(), 1u);
}

TEST_F(OperationsTest, DiscardRemovesFilesOnlyWithTheRow) {
    // No row: nothing is removed.
    writeFile(root / "Audio" / "ghost.wav");
    store->discard("ghost");
    EXPECT_TRUE(fs::exists(root / "Audio" / "ghost.wav"));

    // Even a capture still in the recording state can be discarded, as long as no note has it;
    // row, recording and speech copy go together.
    insertCapture("loose", "recording", 1);
    writeFile(root / "Audio" / "loose.wav");
    writeFile(root / "Audio" / "speech" / "loose.wav");
    store->discard("loose");
    EXPECT_EQ(store->capture("loose"), std::nullopt);
    EXPECT_FALSE(fs::exists(root / "Audio" / "loose.wav"));
    EXPECT_FALSE(fs::exists(root / "Audio" / "speech" / "loose.wav"));

    // A capture that belongs to a note keeps its row and so its recording.
    insertCapture("noted", "recorded", 2);
    store->attachNote("noted", "n", "o");
    writeFile(root / "Audio" / "noted.wav");
    writeFile(root / "Audio" / "speech" / "noted.wav");
    store->discard("noted");
    EXPECT_TRUE(store->capture("noted"));
    EXPECT_TRUE(fs::exists(root / "Audio" / "noted.wav"));
    EXPECT_TRUE(fs::exists(root / "Audio" / "speech" / "noted.wav"));
}

TEST_F(OperationsTest, SpeechCopyServesTranscriptionWithTheRightLength) {
    insertCapture("c", "recorded", 1);
    record("c", 60000);
    const auto recordValue = *store->capture("c");
    EXPECT_EQ(store->audioURL(recordValue), root / "Audio" / "c.wav");
    // With no speech copy on disk, transcription falls back to the full recording.
    EXPECT_EQ(store->transcriptionURL(recordValue), root / "Audio" / "c.wav");

    // Speech ended at 30 s, analysis reached 59 s, the file lasts 60 s.
    SpeechClock clock;
    clock.heard(true, 29000, 30000);
    clock.heard(false, 30000, 59000);
    const auto cut = clock.transcribeUntilMs(60000);
    // The cut falls 2000 ms after the last speech at 30000, well short of the 59000 analysed.
    // ASSERT, because the value is dereferenced next.
    ASSERT_EQ(cut, 32000);
    store->writeSpeechCopy("c", *cut);

    const auto copy = root / "Audio" / "speech" / "c.wav";
    EXPECT_EQ(store->transcriptionURL(recordValue), copy);
    // A 44-byte header and 32000 ms of 32 bytes each make 1024044 bytes; the 512000 samples below
    // are the same length at 16 per ms.
    EXPECT_EQ(fs::file_size(copy), 44u + 32000u * 32u);
    EXPECT_EQ(soxSamples(copy), "512000");
    // The recording itself keeps all 60 seconds: 1920044 bytes, header included.
    EXPECT_EQ(fs::file_size(root / "Audio" / "c.wav"), 44u + 60000u * 32u);

    // A shorter cut replaces the copy.
    store->writeSpeechCopy("c", 1000);
    EXPECT_EQ(soxSamples(copy), "16000");

    // No row: nothing at all, not even the folder.
    fs::remove_all(root / "Audio" / "speech");
    // The folder was removed first, so its absence afterwards shows that the row is looked up
    // before anything is created.
    store->writeSpeechCopy("ghost", 1000);
    EXPECT_FALSE(fs::exists(root / "Audio" / "speech"));
}

TEST_F(OperationsTest, FileNamesThatAreNotPlainAreNeverTouched) {
    // Where each name would point, files that must survive.
    writeFile(root / "victim.wav", "keep");
    writeFile(root / "Audio" / "victim.wav", "keep");
    writeFile(root / "Audio" / "sub" / "x.wav", "keep");
    const auto absolute = root / "absolute.wav";
    writeFile(absolute, "keep");
    // Steps to a parent, a subfolder, nothing, the folders themselves, an absolute path, and two
    // dots inside an otherwise ordinary name, which is refused as well.
    for (const std::string& name :
         std::vector<std::string>{"../victim.wav", "sub/x.wav", "", "..", ".", absolute.string(), "a..wav"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CaptureStore::isPlainFileName(name));
        // The same id is inserted in each round, so the previous row has to be gone, also when a
        // round failed before its discard.
        db->run("delete from capture");
        insertCapture("bad", "recorded", 1, "placeholder");
        // Written straight into the row, so that it holds exactly this name, the empty one
        // included.
        db->run("update capture set audio_file = ? where id = 'bad'", {name});
        const auto record = *store->capture("bad");
        EXPECT_THROW(store->audioURL(record), CaptureFileNameError);
        EXPECT_THROW(store->transcriptionURL(record), CaptureFileNameError);
        EXPECT_THROW(store->writeSpeechCopy("bad", 1000), CaptureFileNameError);
        // The name is checked before the speech folder is made, so a refused copy leaves no trace.
        EXPECT_FALSE(fs::exists(root / "Audio" / "speech"));
        // Unlike the calls above, this and discard do not throw on a bad name: the row still
        // changes, and only the files are left alone. Otherwise such a capture could never be
        // cleared away.
        store->markTranscribed("bad", "t", "speech", std::nullopt);
        // Discard keeps a capture that has a note, so the column is emptied to be certain the row
        // may go.
        db->run("update capture set note_id = null where id = 'bad'");
        store->discard("bad");
        EXPECT_EQ(store->capture("bad"), std::nullopt);
    }
    EXPECT_TRUE(fs::exists(root / "victim.wav"));
    EXPECT_TRUE(fs::exists(root / "Audio" / "victim.wav"));
    EXPECT_TRUE(fs::exists(root / "Audio" / "sub" / "x.wav"));
    EXPECT_TRUE(fs::exists(absolute));
    EXPECT_TRUE(CaptureStore::isPlainFileName("0f8e2a4c-1d5b-4c59-9c0e-2f4f1e7d3b6a.wav"));
    try {
        throw CaptureFileNameError("../x");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "not a plain file name: ../x");
    }
}

// The store reads rows its own way; each must come out as the row decoder
// reads the same row, whatever odd values it holds.
TEST_F(OperationsTest, StoredRowsReadAsTheRowDecoderReadsThem) {
    // The ordinary row: every value has the type its column expects, and the start time has a
    // fraction that must not be lost.
    insertCapture("plain", "recorded", 1700000000.25);
    db->run(
        "update capture set duration_ms = 5000, note_id = 'n', org_id = 'o', raw_transcript = 'words', "
        "transcribed_by = 'speech', attempts = 2, last_error = 'e', audio_uploaded = 1, server_written = 1, "
        "note_filled = 1, language = 'de', note_created = 1, surface = 'apple_widget', speech_end_ms = 1200, "
        "heard_transcript = 'heard' where id = 'plain'");
    // Values of the wrong kind: a fraction for a duration, words where numbers belong, a language
    // with spaces round it. SQLite can store such values, so the store has to read them without
    // failing.
    db->run(
        "insert into capture (id, state, audio_file, started_at, duration_ms, recovered, attempts, note_filled, "
        "audio_uploaded, language, surface, speech_end_ms) values ('odd', 'paused', 'odd.wav', 1700000000, 2.9, '1', "
        "'two', 2, 1.0, ' nb-NO ', 'apple_watch', 'soon')");
    // A blob as id and a word as start time.
    db->run(
        "insert into capture (id, state, audio_file, started_at) values (x'6869', 'transcribed', 'b.wav', "
        "'yesterday')");
    // A start time far beyond what a clock can count, so converting it must not overflow
    // differently in the two readers.
    db->run("insert into capture (id, state, audio_file, started_at) values ('far', 'recording', 'f.wav', 1e300)");

    std::vector<CaptureRecord> expected;
    // The same order as all() gives, since the vectors are compared by position. SQLite ranks text
    // above numbers, so the row with 'yesterday' comes first when descending.
    for (const auto& row : db->query("select * from capture order by started_at desc"))
        expected.push_back(CaptureStore::decodeCapture(row));
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(store->all(), expected);
    EXPECT_EQ(store->capture("odd"),
              CaptureStore::decodeCapture(db->query("select * from capture where id = 'odd'")[0]));
    // 2.9 is cut to 2, not rounded to 3. Pinned by value, because the comparisons above would also
    // hold if both readers were wrong in the same way.
    EXPECT_EQ(store->capture("odd")->durationMs, 2);
    EXPECT_TRUE(store->capture("odd")->audioUploaded);  // 1.0 reads as the integer 1
    EXPECT_EQ(store->capture("plain")->surface, CaptureSurface::widget);
}
