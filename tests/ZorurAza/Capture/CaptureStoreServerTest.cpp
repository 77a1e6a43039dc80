/*
 * Checks what the store keeps for its dealings with the server: transit keys and the note ids they
 * are issued for, the notes kept per capture, and the queue report. Each fixture test starts with
 * an open store. The tests work from both sides: they call the store and look at its tables
 * through db, or write odd values through db and see what the store makes of them. The report is
 * worked out from the capture rows and the stored meta values, so a test sets those first and
 * passes in the current time itself.
 */
#include "StoreFixture.h"

#include <nlohmann/json.hpp>

#include <set>
#include <thread>

using namespace TestSupport;
using namespace ZorurAza;

namespace {

class ServerTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        open();
    }

    // All 32 bytes hold the fill value, so a test can tell which of two keys for one note was
    // stored. The key id keeps the case of noteID, which shows that only the note id is
    // lower-cased.
    static TransitKey key(const std::string& noteID, std::uint8_t fill) {
        return {noteID, "KEY-" + noteID, Platform::Bytes(32, fill)};
    }

    // Compares the id as stored, so pass it in lower case. The row has to exist, because front()
    // needs a result that is not empty.
    std::int64_t taken(const std::string& noteID) {
        return *asInt(db->query("select taken from transit_key where note_id = ?", {noteID}).front(), "taken");
    }

    // Sets the columns that decide what a capture still owes. A transcript that is not given is
    // stored as null.
    void insertOwing(const std::string& id, const std::string& state, double startedAt, bool created, bool filled,
                     bool uploaded, const std::optional<std::string>& transcript = std::nullopt) {
        insertCapture(id, state, startedAt);
        db->run(
            "update capture set note_created = ?, note_filled = ?, audio_uploaded = ?, raw_transcript = ? where id = ?",
            {created ? 1 : 0, filled ? 1 : 0, uploaded ? 1 : 0, transcript ? SQLValue(*transcript) : SQLValue::null(),
             id});
    }
};

}  // namespace

TEST_F(ServerTest, TransitKeysAreKeptUnderTheLowerCasedNoteId) {
    store->addTransitKeys({key("AbC-1", 7)}, CaptureStore::Taken::no);
    EXPECT_EQ(db->query("select note_id from transit_key").front().at("note_id"), SQLValue("abc-1"));
    // The look-up lower-cases its argument as well, so each spelling finds the one row.
    for (const std::string asked : {"abc-1", "ABC-1", "AbC-1"}) {
        const auto found = store->transitKey(asked);
        ASSERT_TRUE(found) << asked;
        EXPECT_EQ(found->noteID, "abc-1");
        EXPECT_EQ(found->keyID, "KEY-AbC-1");
        EXPECT_EQ(found->key, Platform::Bytes(32, 7));
    }
    EXPECT_EQ(store->transitKey("other"), std::nullopt);
    EXPECT_EQ((TransitKey{"n", "AB-CD-ef", {}}).hex(), "abcdef");

    // Kept in standard base64; a row whose key is not 32 bytes reads as none.
    EXPECT_EQ(asString(db->query("select key from transit_key").front(), "key"),
              "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=");
    db->run("update transit_key set key = 'AAECAwQFBgcICQoLDA0ODw=='");
    EXPECT_EQ(store->transitKey("abc-1"), std::nullopt);
}

TEST_F(ServerTest, TakenNeverGoesBack) {
    store->addTransitKeys({key("a", 1)}, CaptureStore::Taken::yes);
    // Adding a key for the same note again replaces the key but may not lower the mark. Otherwise
    // a key sent twice would put a note id that is already in use back on offer.
    store->addTransitKeys({key("a", 2)}, CaptureStore::Taken::no);
    EXPECT_EQ(taken("a"), 1);
    EXPECT_EQ(store->transitKey("a")->key, Platform::Bytes(32, 2));  // the key itself is replaced

    store->addTransitKeys({key("b", 1)}, CaptureStore::Taken::no);
    EXPECT_EQ(taken("b"), 0);
    store->addTransitKeys({key("b", 1)}, CaptureStore::Taken::yes);
    EXPECT_EQ(taken("b"), 1);
    store->addTransitKeys({}, CaptureStore::Taken::yes);
    EXPECT_EQ(db->query("select * from transit_key").size(), 2u);
}

TEST_F(ServerTest, AddingKeysIsAllOrNothing) {
    // The trigger waits for 'bad' although the test adds "BAD": the id is lower-cased before the
    // insert, so it still fires.
    db->run(
        "create trigger refuse before insert on transit_key when new.note_id = 'bad' "
        "begin select raise(abort, 'refused'); end");
    EXPECT_THROW(store->addTransitKeys({key("good", 1), key("BAD", 2)}, CaptureStore::Taken::no), SQLiteError);
    // This key came first in the list and raised no error itself, so its absence shows that the
    // whole batch was undone.
    EXPECT_EQ(store->transitKey("good"), std::nullopt);
    EXPECT_EQ(store->openTransitKeyCount(), 0);
    EXPECT_EQ(db->depth(), 0);
}

TEST_F(ServerTest, EachIssuedNoteIdIsTakenOnce) {
    EXPECT_EQ(store->takeTransitNote(), std::nullopt);
    store->addTransitKeys({key("only", 1)}, CaptureStore::Taken::no);
    EXPECT_EQ(store->openTransitKeyCount(), 1);
    EXPECT_EQ(store->takeTransitNote(), "only");
    EXPECT_EQ(store->openTransitKeyCount(), 0);
    EXPECT_EQ(store->takeTransitNote(), std::nullopt);

    // Four threads drain 200 keys: every id comes out exactly once.
    std::vector<TransitKey> keys;
    for (int i = 0; i < 200; ++i)
        keys.push_back(key("k" + std::to_string(i), 3));
    store->addTransitKeys(keys, CaptureStore::Taken::no);
    // Each thread appends to a vector of its own, so push_back needs no lock. The outer vector
    // keeps its size while they run, which keeps the references valid.
    std::vector<std::vector<std::string>> got(4);
    std::vector<std::thread> threads;
    for (auto& mine : got) {
        threads.emplace_back([&] {
            while (auto id = store->takeTransitNote())
                mine.push_back(*id);
        });
    }
    for (auto& thread : threads)
        thread.join();
    // The multiset keeps repeats and the set drops them. If one id came out twice and another was
    // lost, the first would still count 200 but the second only 199.
    std::multiset<std::string> all;
    for (const auto& mine : got)
        all.insert(mine.begin(), mine.end());
    EXPECT_EQ(all.size(), 200u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 200u);
    EXPECT_EQ(store->openTransitKeyCount(), 0);
}

TEST_F(ServerTest, KeptNotesNeverHoldAPrivateNotesContent) {
    const KeptNote standard{"n1", Privacy::standard, "body", true, false, 4, "line", "plain"};
    store->keepNote("c1", standard);
    EXPECT_EQ(store->kept("c1"), standard);

    // The same capture id replaces the standard note, so its body, line, text and version have to
    // go as well.
    store->keepNote("c1", KeptNote{"n2", Privacy::private_, "secret body", false, true, std::nullopt, "secret line",
                                   "secret text"});
    // Looks at the table itself, since kept() alone could not show whether content was stored and
    // merely left out on reading.
    const auto row = db->query("select * from capture_note where capture_id = 'c1'");
    ASSERT_EQ(row.size(), 1u);
    for (const char* column : {"body", "line", "plain_text", "version"})
        EXPECT_TRUE(row[0].at(column).isNull());
    EXPECT_EQ(store->kept("c1"),
              (KeptNote{"n2", Privacy::private_, std::nullopt, false, true, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(store->kept("none"), std::nullopt);
}

TEST_F(ServerTest, RefusalsAreClassifiedAndTransientStatusesIgnored) {
    struct Case {
        int status;
        std::optional<std::string> kind;
    };
    const Case cases[] = {{409, "conflict_constraint"},
                          {400, "invalid"},
                          {404, "invalid"},
                          {422, "invalid"},
                          {401, "forbidden"},
                          {403, "forbidden"},
                          {413, "too_large"},
                          {302, "other"},
                          {100, "other"},
                          {499, "other"},
                          {204, std::nullopt},
                          {200, std::nullopt},
                          {408, std::nullopt},
                          {429, std::nullopt},
                          {500, std::nullopt},
                          {503, std::nullopt}};
    const auto at = seconds(1772357400);  // 2026-03-01 09:30:00 UTC
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Without this, an ignored status such as 204 would still show the refusal of the case
        // before it.
        store->clearQueueRefusal();
        // The extra 250 ms must not appear in the report, which gives whole seconds.
        store->recordQueueRefusal(c.status, at + std::chrono::milliseconds(250));
        // Being ignored is not the same as being transient: 200 and 204 record no refusal, yet
        // they are not transient.
        EXPECT_EQ(CaptureStore::isTransient(c.status), c.status == 408 || c.status == 429 || c.status >= 500);
        const auto report = store->queueReport(at);
        if (c.kind) {
            EXPECT_EQ(report["refusal"], *c.kind);
            EXPECT_EQ(report["refusal_status"], std::to_string(c.status));
            EXPECT_EQ(report["refused_at"], "2026-03-01T09:30:00Z");
        } else {
            EXPECT_TRUE(report["refusal"].is_null());
            EXPECT_TRUE(report["refusal_status"].is_null());
            EXPECT_TRUE(report["refused_at"].is_null());
        }
    }
}

TEST_F(ServerTest, ReportCountsWhatTheQueueStillOwes) {
    const auto now = seconds(10000);
    auto report = store->queueReport(now);
    EXPECT_EQ(report["kind"], "watch");
    EXPECT_EQ(report["changes"], 0);
    EXPECT_EQ(report["recordings"], 0);
    EXPECT_TRUE(report["changes_oldest_ms"].is_null());
    EXPECT_TRUE(report["recordings_oldest_ms"].is_null());
    EXPECT_EQ(report["kept"], 0);
    EXPECT_EQ(report["derived"], 0);
    EXPECT_FALSE(report.contains("app_version"));
    // Values that are absent stay in the report as null, so even an empty store gives 11 entries.
    // Only app_version is left out when none is passed.
    EXPECT_EQ(report.size(), 11u);

    insertOwing("rec", "recording", 1, false, false, false);                   // still recording: neither
    insertOwing("done", "transcribed", 9000.25, true, true, false, "text");    // only its recording
    insertOwing("blank", "transcribed", 9500, true, false, true, " \n\t\n ");  // blank transcript: nothing
    insertOwing("owes", "transcribed", 9800, true, false, true, " words ");    // a change
    insertOwing("new", "recorded", 10005, false, false, true);                 // a change, start in the future
    report = store->queueReport(now, "2.4.1");
    EXPECT_EQ(report["changes"], 2);
    // The oldest change is "owes": 10000 - 9800 is 200 seconds, or 200000 ms.
    EXPECT_EQ(report["changes_oldest_ms"], 200000);
    EXPECT_EQ(report["recordings"], 1);
    // Fractions of a second count: 10000 - 9000.25 is 999.75 seconds, or 999750 ms.
    EXPECT_EQ(report["recordings_oldest_ms"], 999750);
    EXPECT_EQ(report["app_version"], "2.4.1");

    // Both remaining changes now start after the current time, at 20000 and 10005, so the age is
    // held at 0 instead of turning negative.
    db->run("update capture set started_at = 20000 where id = 'owes'");
    db->run("delete from capture where id in ('done')");
    report = store->queueReport(now);
    EXPECT_EQ(report["changes_oldest_ms"], 0);
    EXPECT_TRUE(report["recordings_oldest_ms"].is_null());

    // It never fails: a broken store still gives a report.
    db->run("drop table capture");
    db->run("drop table capture_meta");
    report = store->queueReport(now);
    EXPECT_EQ(report["changes"], 0);
    // The table that keeps the identity is gone, but the report still names a device.
    EXPECT_EQ(report["device"].get<std::string>().rfind("watch-", 0), 0u);
}

TEST_F(ServerTest, ReportReadsEachFlagAsTheCaptureDoes) {
    // Whatever a stored flag holds, the report counts the capture exactly when
    // its record says the recording is still owed.
    const std::vector<SQLValue> stored = {SQLValue::integer(1), SQLValue::real(1.0),   SQLValue::real(1.5),
                                          SQLValue::integer(2), SQLValue::integer(0),  SQLValue::integer(-1),
                                          SQLValue::real(0.5),  SQLValue::text("yes"), SQLValue::text("1 ")};
    const auto now = seconds(10000);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        db->run("delete from capture");
        insertOwing("done", "transcribed", 100, true, true, true, "text");  // owes nothing, counts nowhere
        insertOwing("flag", "transcribed", 9000, true, true, true, "text");
        db->run("update capture set audio_uploaded = ? where id = 'flag'", {stored[i]});
        // The expected count comes from decoding the same row, not from a fixed list, so the
        // report and the decoder are held to one reading of values such as 1.5 or "yes".
        const bool owed = !store->capture("flag")->audioUploaded;
        const auto report = store->queueReport(now);
        EXPECT_EQ(report["recordings"], owed ? 1 : 0);
        EXPECT_EQ(report["changes"], 0);
        if (owed) {
            // The age is 10000 - 9000 seconds. If "done", started at 100, were counted by mistake,
            // it would be 9900000.
            EXPECT_EQ(report["recordings_oldest_ms"], 1000000);
        }
    }
}

TEST_F(ServerTest, QueueIdentityIsMadeOnceAndKept) {
    const auto device = store->queueDevice();
    // Six characters of "watch-" and 36 more.
    EXPECT_EQ(device.size(), 42u);
    EXPECT_EQ(device.rfind("watch-", 0), 0u);
    EXPECT_EQ(store->queueDevice(), device);
    EXPECT_EQ(store->queueReport(seconds(0))["device"], device);

    store->setMeta("queue_device", "");
    const auto replaced = store->queueDevice();
    EXPECT_NE(replaced, device);
    // The new identity is stored as well as returned, so later reports name the same device.
    EXPECT_EQ(store->meta("queue_device"), replaced);
}

TEST_F(ServerTest, ReportHoldsWhateverTheRowsAndKeysContain) {
    // Starts as far back as a row can read: the age is still exact.
    insertOwing("ancient", "recorded", -9.0e9, false, false, false);
    // The two times lie 18000000000 seconds apart. In nanoseconds that is 1.8e19, more than a
    // signed 64-bit integer holds (about 9.2e18), so the age cannot be worked out in that unit.
    auto report = store->queueReport(seconds(9.0e9));
    EXPECT_EQ(report["changes"], 1);
    EXPECT_EQ(report["changes_oldest_ms"], std::int64_t{18'000'000'000'000});
    EXPECT_EQ(report["recordings_oldest_ms"], std::int64_t{18'000'000'000'000});

    // Texts that are not UTF-8 read as absent, so the report can be sent.
    store->setMeta("queue_refusal",
                   "inva\xff"
                   "lid");
    // The byte c3 opens a two-byte character that never ends; ff and fe do not occur in UTF-8 at
    // all, and 80 cannot start a character.
    store->setMeta("queue_refusal_status", "4\xc3");
    store->setMeta("queue_device", "watch-\xfe");
    report = store->queueReport(seconds(0), std::string("1.\x80"));
    // By default dump() throws on a string that is not valid UTF-8, so one bad byte let through
    // would keep the whole report from being sent.
    EXPECT_NO_THROW(report.dump());
    EXPECT_TRUE(report["refusal"].is_null());
    EXPECT_TRUE(report["refusal_status"].is_null());
    EXPECT_FALSE(report.contains("app_version"));
    const auto device = report["device"].get<std::string>();
    EXPECT_EQ(device.size(), 42u);
    EXPECT_EQ(store->queueDevice(), device);  // the replacement is kept
}
