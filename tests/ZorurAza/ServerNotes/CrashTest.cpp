// Kills the part-wise upload and the adoption of an earlier store part-way,
// in a child process, and checks what a kill leaves and what a rerun makes
// of it.
#include "ServerFixture.h"

#include "Platform/Crypto/RandomBytes.h"
#include "Platform/Crypto/Sha256.h"
#include "Platform/Text/Base64.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/AudioParts.h"
#include "ZorurAza/Support/HexDigest.h"
#include "tests/Support/DrivenChild.h"

#include <iostream>
#include <random>
#include <thread>
#include <tuple>

namespace {

using TestSupport::DrivenChild;
using ZorurAza::AudioParts;

// Each upload runs in a child process, so a kill takes everything the uploader held in memory and
// leaves only what the server stored. A rerun is a second child given the same file, capture and
// key.
class UploadCrash : public TestSupport::ServerFixture {
protected:
    // The content is random, so parts that were swapped, repeated or cut short would not join up
    // to the same bytes. The file name is fixed, so a second call in one test would replace the
    // first recording.
    std::filesystem::path recording(std::size_t size) {
        const auto bytes = Platform::randomBytes(size);
        writeAudio("big.wav", Platform::toString(bytes));
        return store->audioDir() / "big.wav";
    }
    // The note id n1 must agree with the path that object() reads and with the context that
    // opened() opens under. The key and the access token travel in the environment, not in the
    // argument list.
    DrivenChild upload(const std::filesystem::path& file, const std::string& capture) {
        return DrivenChild(SERVERNOTES_UPLOAD_CHILD,
                           {"upload", server.baseURL(), server.anonKey(), file.string(), org, "n1", capture},
                           {{"SERVERNOTES_KEY", Platform::base64Encode(key.key)},
                            {"SERVERNOTES_KEY_ID", key.keyID},
                            {"SERVERNOTES_TOKEN", session.accessToken()}});
    }
    // An object that is not stored gives nullopt, which the tests use to check that something is
    // absent.
    std::optional<Platform::Bytes> object(const std::string& name) {
        auto stored = server.storedObject(org + "/n1/" + name);
        if (!stored) return std::nullopt;
        return Platform::toBytes(*stored);
    }
    // The label has to be the one the child sealed under. A missing object is recorded as a
    // failure and gives empty bytes, so the caller's remaining checks still run.
    Platform::Bytes opened(const std::string& name, const std::string& label) {
        auto sealed = object(name);
        EXPECT_TRUE(sealed) << name;
        if (!sealed) return {};
        return ZorurAza::Seal::openTransit(key, org, "n1", label, *sealed);
    }
    // The stored parts, opened and joined, are the file; the manifest is the
    // file's.
    void expectWhole(const std::filesystem::path& file, const std::string& capture, int parts) {
        const std::string base = capture + ".sealed";
        Platform::Bytes joined;
        std::vector<AudioParts::Part> list;
        // Parts count from 1 in both the object name and the seal label: the first of three for
        // capture cap is cap.sealed.part-1-of-3, opened under cap.sealed#1.
        for (int i = 1; i <= parts; ++i) {
            const std::string name = AudioParts::partName(base, i, parts);
            const auto part = opened(name, base + "#" + std::to_string(i));
            // The size is that of the opened part, not of the sealed object. The hash stays empty
            // until the loop below fills it.
            list.push_back({name, static_cast<std::int64_t>(part.size()), {}});
            joined.insert(joined.end(), part.begin(), part.end());
        }
        std::ifstream in(file, std::ios::binary);
        const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(joined == Platform::toBytes(original));
        // The hashes come from the recording on disk, not from the opened parts, so the expected
        // manifest does not depend on what was stored.
        for (int i = 1; i <= parts; ++i)
            list[i - 1].sha256 =
                ZorurAza::hexDigest(Platform::sha256(AudioParts::readPart(file, i, AudioParts::partBytes)));
        EXPECT_EQ(opened(base, base + "#manifest"),
                  AudioParts::manifestJSON(static_cast<std::int64_t>(original.size()), AudioParts::fileSHA256(file),
                                           "audio/wav", list));
    }
    // Matches text anywhere in the whole log, so a count covers the killed run and the rerun
    // together. Callers end the text with the status to leave out requests that were answered
    // differently.
    std::size_t count(const std::string& line) {
        const std::string log = server.log();
        std::size_t found = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++found;
        return found;
    }

    // Made once per test object, so the first child, the rerun and opened() all share one key.
    ZorurAza::TransitKey key{"n1", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", Platform::randomBytes(32)};
};

TEST_F(UploadCrash, KilledMidPartTheRerunSkipsWhatIsStored) {
    const auto file = recording(20 * 1024 * 1024);
    const std::string prefix = "POST storage/v1/object/captures/" + org + "/n1/";
    // The rule lets one matching POST through and stalls the next after 1048576 bytes, so part 1
    // is stored and part 2 hangs part-way. It must be set before the child starts.
    server.control("rules", {{"path", "storage/v1/object/captures/*"},
                             {"method", "POST"},
                             {"action", "stall"},
                             {"skip", 1},
                             {"bytes", 1048576}});
    {
        DrivenChild child = upload(file, "cap");
        ASSERT_TRUE(child.waitForLine("ready"));
        // Waiting for the logged stall fixes the moment of the kill. Without it the child could
        // die before part 1 was stored, or before part 2 had begun.
        ASSERT_TRUE(server.waitForLog("stall " + prefix + "cap.sealed.part-2-of-3 after 1048576 bytes",
                                      std::chrono::seconds(60)));
        EXPECT_TRUE(child.kill().signalled);
    }
    // Part 1 survives, the interrupted part leaves no object, and there is no manifest yet to
    // announce an incomplete recording.
    EXPECT_TRUE(object("cap.sealed.part-1-of-3"));
    EXPECT_FALSE(object("cap.sealed.part-2-of-3"));
    EXPECT_FALSE(object("cap.sealed"));

    // The stall has no limit on its uses, so it must go before the rerun sends anything.
    server.clearRules();
    DrivenChild rerun = upload(file, "cap");
    EXPECT_TRUE(rerun.waitForLine("done"));
    EXPECT_TRUE(rerun.finish().succeeded());
    // One success over both runs means that the rerun did not send part 1 again.
    EXPECT_EQ(count(prefix + "cap.sealed.part-1-of-3 200"), 1u);
    expectWhole(file, "cap", 3);
}

TEST_F(UploadCrash, ALostManifestAnswerPassesByTheDuplicateRule) {
    const auto file = recording(9 * 1024 * 1024);
    const std::string manifest = "storage/v1/object/captures/" + org + "/n1/lost.sealed";
    // The path has no wildcard, so the parts upload normally and only the first POST of the
    // manifest loses its answer.
    server.control("rules", {{"path", manifest}, {"method", "POST"}, {"action", "lose-answer"}, {"times", 1}});
    {
        DrivenChild child = upload(file, "lost");
        child.waitForLine("done");
        child.finish();  // the lost answer may fail it, or a retry may meet the duplicate
    }
    // Confirms that the manifest was stored and its answer lost; otherwise the rerun would prove
    // nothing about duplicates.
    EXPECT_EQ(count("POST " + manifest + " 200 answer lost"), 1u);
    DrivenChild rerun = upload(file, "lost");
    EXPECT_TRUE(rerun.waitForLine("done"));
    EXPECT_TRUE(rerun.finish().succeeded());
    // The 409 may come from a retry in the first run, from the rerun or from both, hence at least
    // one.
    EXPECT_GE(count("POST " + manifest + " 409"), 1u);
    EXPECT_EQ(count("POST storage/v1/object/captures/" + org + "/n1/lost.sealed.part-1-of-2 200"), 1u);
    expectWhole(file, "lost", 2);
}

// An earlier store whose 2000 captures each point at an earlier note; an
// adoption killed at a random moment leaves the reconcile whole or absent.
TEST(AdoptionCrash, KilledAtRandomTheReconcileIsWholeOrAbsent) {
    TestSupport::TemporaryFolder folder("adoption");
    const auto seed = folder / "seed.sqlite";
    {
        auto db = ZorurAza::CaptureStore::openDatabase(seed);
        ZorurAza::CaptureStore store(db, folder / "audio");
        db->run("create table meta (key text primary key, value)");
        db->run("create table note (id text primary key, privacy text, head_version, ciphertext)");
        db->run("create table outbox (id integer primary key, note_id text)");
        // A single transaction spares SQLite a commit for each of the 3000 inserts.
        db->transaction([&] {
            for (int i = 0; i < 2000; ++i) {
                const std::string id = "c" + std::to_string(i);
                const std::string note = "n" + std::to_string(i);
                db->run(
                    "insert into capture (id, state, audio_file, started_at, note_id, org_id, note_filled) "
                    "values (?, 'transcribed', ?, ?, ?, 'o', 1)",
                    {id, id + ".wav", static_cast<double>(i), note});
                // Only even captures get their earlier note: c0 finds n0 and becomes created,
                // while c1 finds no n1 and loses its link. A full adoption therefore gives 1000 of
                // each.
                if (i % 2 == 0) db->run("insert into note values (?, 'standard', 1, null)", {note});
            }
        });
    }
    // counts of (note_created = 1, note_id is null, adopted mark)
    const auto state = [&](const std::filesystem::path& file) {
        // Opening the file after a kill makes SQLite roll back a transaction that was left
        // unfinished, so the counts show committed state only.
        auto db = ZorurAza::CaptureStore::openDatabase(file);
        const auto created =
            *ZorurAza::asInt(db->query("select count(*) n from capture where note_created = 1")[0], "n");
        const auto unlinked =
            *ZorurAza::asInt(db->query("select count(*) n from capture where note_id is null")[0], "n");
        const bool adopted = !db->query("select 1 from capture_meta where key = 'earlier_store_adopted'").empty();
        return std::tuple{created, unlinked, adopted};
    };

    // A fixed seed, printed, so a failing draw of kill times can be run again.
    const unsigned drawSeed = 20261217;
    std::cout << "kill times drawn with seed " << drawSeed << "\n";
    std::mt19937 random(drawSeed);
    // Runs one adoption on a fresh copy of the seed, to its end when killAfter is empty. The copy
    // throws if the target exists, so each call needs a new file name.
    const auto timed = [&](const std::filesystem::path& file, std::optional<std::chrono::microseconds> killAfter) {
        std::filesystem::copy_file(seed, file);
        DrivenChild child(SERVERNOTES_UPLOAD_CHILD, {"adopt", file.string(), (folder / "audio").string()});
        EXPECT_TRUE(child.waitForLine("ready"));
        // The clock starts once the child is ready, which keeps process start-up out of both the
        // measured time and the kill delay.
        const auto start = std::chrono::steady_clock::now();
        if (!killAfter) {
            EXPECT_TRUE(child.waitForLine("done"));
            child.finish();
            return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        }
        // The kill point is random, not a wait for anything.
        std::this_thread::sleep_for(*killAfter);
        child.kill();
        return *killAfter;
    };
    // The uninterrupted run supplies the upper bound for the kill times and shows what a complete
    // adoption looks like.
    const auto whole = timed(folder / "whole.sqlite", std::nullopt);
    EXPECT_EQ(state(folder / "whole.sqlite"), (std::tuple{std::int64_t{1000}, std::int64_t{1000}, true}));

    // Both ends are included. A draw near the top can land after the adoption has finished, which
    // is why a complete result is accepted below.
    std::uniform_int_distribution<std::int64_t> moment(0, whole.count());
    for (int round = 0; round < 6; ++round) {
        const auto file = folder / ("round" + std::to_string(round) + ".sqlite");
        timed(file, std::chrono::microseconds(moment(random)));
        const auto [created, unlinked, adopted] = state(file);
        // Counts such as 400 and 0 would reveal a half-written reconcile. Once both reach 1000,
        // the mark may be there or not.
        EXPECT_TRUE((created == 0 && unlinked == 0 && !adopted) || (created == 1000 && unlinked == 1000))
            << "round " << round << ": " << created << " created, " << unlinked << " unlinked";
        // A rerun finishes it.
        {
            auto db = ZorurAza::CaptureStore::openDatabase(file);
            ZorurAza::CaptureStore store(db, folder / "audio");
            ZorurAza::ServerNotes notes(store, std::nullopt);
            notes.adoptEarlierStore();
        }
        // The totals must be the same whether the rerun began from nothing or from a finished
        // reconcile.
        EXPECT_EQ(state(file), (std::tuple{std::int64_t{1000}, std::int64_t{1000}, true})) << "round " << round;
    }
}

}  // namespace
