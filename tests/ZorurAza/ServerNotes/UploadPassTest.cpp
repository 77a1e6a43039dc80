#include "ServerFixture.h"

#include "Platform/Text/Base64.h"
#include "Platform/Text/Hex.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/ServerNotes/CaptureUpload.h"

namespace {

using ZorurAza::CaptureUpload;
using ZorurAza::Seal;

// Holds the note key used for sealing and counts how often a sealing decision was asked for, which
// shows whether a capture was visited.
class UploadPass : public TestSupport::ServerFixture {
protected:
    void capture(const TestSupport::CaptureRow& row, const std::string& audio = "recording") {
        insert(row);
        writeAudio(row.id + ".wav", audio);
    }
    // Builds a new CaptureUpload for every pass, so only the store and the server carry anything
    // from one run to the next.
    CaptureUpload::Outcome run(const CaptureUpload::Decide& decide) {
        CaptureUpload pass(*store, *http, token);
        return pass.run(decide);
    }
    // Seals for the org, note and capture of the record. It dereferences the org and note ids, so
    // it relies on the pass not offering a capture that lacks them. The key id is copied into the
    // callback, which outlives this call.
    CaptureUpload::Decide sealedWith(std::optional<std::string> keyID = std::nullopt) {
        return [this, keyID](const ZorurAza::CaptureRecord& record) -> CaptureUpload::Disposition {
            ++decided;
            return CaptureUpload::Sealing::key(noteKey, keyID, *record.orgID, *record.noteID, record.id);
        };
    }
    std::optional<std::string> object(const std::string& path) {
        const auto found = server.control("storage/object", {{"path", path}});
        if (!found["exists"]) return std::nullopt;
        const auto bytes = Platform::base64Decode(found["data"].get<std::string>()).value();
        return std::string(bytes.begin(), bytes.end());
    }
    // Shows the two upload flags as text: "AW" when recording and row are both up, "A-" for the
    // recording alone, "--" for neither.
    std::string flags(const std::string& id) {
        const auto row = record(id);
        return std::string(row.audioUploaded ? "A" : "-") + (row.serverWritten ? "W" : "-");
    }

    Platform::Bytes noteKey = Platform::Bytes(32, 3);
    int decided = 0;
};

// Three captures go in and one is decided: noorg has no org, and done already has both flags. The
// outcome {1, 1, {}} reads as one recording, one row and no failures.
TEST_F(UploadPass, SealedRecordingAndRowOpenWithTheNoteKey) {
    capture({.id = "c1", .noteID = "n1", .orgID = org, .rawTranscript = "spoken"});
    capture({.id = "noorg", .noteID = "n1"});
    capture({.id = "done", .noteID = "n1", .orgID = org, .audioUploaded = true, .serverWritten = true});
    EXPECT_EQ(run(sealedWith("00112233445566778899aabbccddeeff")), (CaptureUpload::Outcome{1, 1, {}}));
    EXPECT_EQ(decided, 1);
    EXPECT_EQ(flags("c1"), "AW");

    const auto sealed = object(org + "/n1/c1.sealed").value();
    const auto audio = Seal::openCaptureAudio(noteKey, org, "n1", "c1", Platform::asBytes(sealed));
    EXPECT_EQ(std::string(audio.begin(), audio.end()), "recording");
    const auto row = server.control("capture/rows")["c1"];
    EXPECT_EQ(row["audio_path"], org + "/n1/c1.sealed");
    const std::string hex = row["ciphertext"];
    // The row's ciphertext is bytea in hex form, with a backslash and x in front. Those two
    // characters are cut off, and the bytes are encoded again because openCapture takes base64.
    ASSERT_TRUE(hex.starts_with("\\x"));
    const auto bytes = Platform::hexDecode(hex.substr(2)).value();
    EXPECT_EQ(Seal::openCapture(noteKey, org, "n1", "c1", Platform::base64Encode(bytes)).raw, "spoken");

    // Done: not visited again.
    EXPECT_EQ(run(sealedWith()), CaptureUpload::Outcome{});
    EXPECT_EQ(decided, 1);
}

TEST_F(UploadPass, FlaggedRecordingIsProbedAndStoredAgainWhenMissing) {
    capture({.id = "gone", .noteID = "n", .orgID = org, .audioUploaded = true});
    // The flag says uploaded but the server has no such object, so the recording is sent again.
    // Without a transcript no row follows, hence {1, 0, {}}.
    EXPECT_EQ(run(sealedWith()), (CaptureUpload::Outcome{1, 0, {}}));
    EXPECT_TRUE(object(org + "/n/gone.sealed"));
    // Sets the flags back so that the next pass visits the capture; this time the object is there.
    db->run("update capture set server_written = 0, audio_uploaded = 1 where id = 'gone'");
    const auto before = server.log();
    EXPECT_EQ(run(sealedWith()), CaptureUpload::Outcome{});  // present, no transcript: one probe
    EXPECT_EQ(server.log().substr(before.size()).find("POST storage"), std::string::npos);

    // No row sealed: nothing written, visited again next time.
    capture({.id = "norow", .noteID = "n", .orgID = org, .rawTranscript = "t"});
    // Seals the recording as usual but replaces the row function with one that returns nothing, so
    // the audio flag is set and the row flag is not.
    const auto noRow = [this](const ZorurAza::CaptureRecord& record) -> CaptureUpload::Disposition {
        auto sealing = CaptureUpload::Sealing::key(noteKey, std::nullopt, *record.orgID, *record.noteID, record.id);
        sealing.row = [](const std::string&) { return std::optional<std::string>(); };
        return sealing;
    };
    run(noRow);
    EXPECT_EQ(flags("norow"), "A-");
    // Wait leaves the capture alone.
    capture({.id = "wait", .noteID = "n", .orgID = org});
    const auto waiting = [](const ZorurAza::CaptureRecord&) -> CaptureUpload::Disposition {
        return CaptureUpload::Wait{};
    };
    EXPECT_EQ(run(waiting), CaptureUpload::Outcome{});
    EXPECT_EQ(flags("wait"), "--");
}

// Sealing can carry parts that were prepared earlier. They are sent byte for byte, so the missing
// recording file does no harm, and a part the server already has is left out.
TEST_F(UploadPass, PartsSealedAheadGoAsTheyAreAndOnlyMissingOnesAreSent) {
    // No recording file: parts sealed ahead never read it.
    insert({.id = "c", .noteID = "n", .orgID = org, .rawTranscript = "said"});
    const std::vector<CaptureUpload::SealedPart> parts{
        {"c.sealed.part-1-of-2", Platform::toBytes("first"), "audio/wav"},
        {"c.sealed.part-2-of-2", Platform::toBytes("second"), "audio/wav"},
        {"c.sealed", Platform::toBytes("manifest"), "application/json"}};
    // Part 1 and the manifest's name are on the server from an earlier try.
    for (const auto* name : {"c.sealed.part-1-of-2", "c.sealed"}) {
        const auto stored = http->send("POST", "storage/v1/object/captures/" + org + "/n/" + name, token(),
                                       Platform::toBytes("earlier"), "application/octet-stream");
        ASSERT_EQ(stored.status, 200) << name;
    }
    // Only the row function is borrowed from a key sealing; the audio comes from the list of
    // parts.
    const auto ahead = [&](const ZorurAza::CaptureRecord& record) -> CaptureUpload::Disposition {
        const auto sealing = CaptureUpload::Sealing::key(noteKey, std::nullopt, org, "n", record.id);
        return CaptureUpload::Sealing::fromParts(parts, sealing.row);
    };
    const auto before = server.log().size();
    EXPECT_EQ(run(ahead), (CaptureUpload::Outcome{1, 1, {}}));
    EXPECT_EQ(flags("c"), "AW");
    const std::string prefix = "storage/v1/object/captures/" + org + "/n/";
    const std::string info = "storage/v1/object/info/captures/" + org + "/n/";
    const auto log = server.log().substr(before);
    // The probe decides: 200 means part 1 is skipped, 404 means part 2 is sent.
    EXPECT_NE(log.find("GET " + info + "c.sealed.part-1-of-2 200"), std::string::npos);
    EXPECT_EQ(log.find("POST " + prefix + "c.sealed.part-1-of-2"), std::string::npos);
    EXPECT_NE(log.find("GET " + info + "c.sealed.part-2-of-2 404"), std::string::npos);
    EXPECT_EQ(object(org + "/n/c.sealed.part-2-of-2"), "second");
    // The recording's own name is sent without a probe; a duplicate answer is stored.
    EXPECT_EQ(log.find("GET " + info + "c.sealed "), std::string::npos);
    EXPECT_NE(log.find("POST " + prefix + "c.sealed 409"), std::string::npos);

    // An empty list sends nothing, yet the audio counts as stored.
    insert({.id = "none", .noteID = "n", .orgID = org});
    const auto nothing = [](const ZorurAza::CaptureRecord&) -> CaptureUpload::Disposition {
        return CaptureUpload::Sealing::fromParts({}, [](const std::string&) { return std::optional<std::string>(); });
    };
    const auto quiet = server.log().size();
    // One recording is counted although no storage request was made, and the row function gives
    // nothing to write.
    EXPECT_EQ(run(nothing), (CaptureUpload::Outcome{1, 0, {}}));
    EXPECT_EQ(flags("none"), "A-");
    EXPECT_EQ(server.log().substr(quiet).find("storage"), std::string::npos);
}

// Audio and row both go to the capture endpoint under a transit key, which is issued on first use
// and kept under the note's id. When the server answers that the key is gone, the key is dropped
// and the capture keeps neither flag, so a later pass repeats both steps with a new key.
TEST_F(UploadPass, TransitBranchIssuesAKeyAndSendsAudioThenRow) {
    capture({.id = "t1", .noteID = "shared", .orgID = org, .rawTranscript = "added"});
    addNote("shared", org, "standard");
    const auto transit = [this](const ZorurAza::CaptureRecord&) -> CaptureUpload::Disposition {
        return CaptureUpload::Transit{notes->captureEndpoint()};
    };
    EXPECT_EQ(run(transit), (CaptureUpload::Outcome{1, 1, {}}));
    EXPECT_EQ(flags("t1"), "AW");
    EXPECT_TRUE(store->transitKey("shared"));
    EXPECT_EQ(object(org + "/shared/t1.wav"), "recording");  // the stand-in opened it
    EXPECT_EQ(server.control("capture/texts")["shared"], nlohmann::json({"added"}));

    // A rekey answer to the row, the recording admitted: neither flag, as
    // the audio flag waits for the row; the key forgotten.
    capture({.id = "t2", .noteID = "shared", .orgID = org, .rawTranscript = "again"});
    // Skipping one request lets the recording in, so the refusal meets the row.
    server.control("rules", {{"path", "api/watch/capture"},
                             {"action", "refuse"},
                             {"status", 409},
                             {"body", R"({"rekey": true})"},
                             {"skip", 1},
                             {"times", 1}});
    const auto rowRefused = opsOf([&] {
        const auto outcome = run(transit);
        // The server took the recording, but it is not counted before its row is accepted.
        EXPECT_EQ(outcome.audio, 0);
        EXPECT_EQ(outcome.failures.at("t2"), ZorurAza::WireError::http("row", 409, "the transit key is gone").what());
    });
    EXPECT_EQ(rowRefused, std::vector<std::string>{"audio"});  // the refused row never reached the stand-in
    EXPECT_EQ(flags("t2"), "--");
    EXPECT_FALSE(store->transitKey("shared"));

    // A rekey answer to the recording itself: the row is not sent.
    capture({.id = "t3", .noteID = "shared", .orgID = org, .rawTranscript = "more"});
    run(transit);  // a new key; t2 goes up under it
    server.control("capture/note", {{"note_id", "shared"}, {"rekey", true}});
    // The previous pass finished t3; clearing its flags makes it due again.
    db->run("update capture set audio_uploaded = 0, server_written = 0 where id = 't3'");
    const auto outcome = run(transit);
    // The step named in the error is the recording here, where t2 failed at its row.
    EXPECT_EQ(outcome.failures.at("t3"), ZorurAza::WireError::http("audio", 409, "the transit key is gone").what());
    EXPECT_EQ(flags("t3"), "--");
}

// A stored file name is outside input: one that climbs out of the audio
// folder fails its capture before anything of it is read or sent.
TEST_F(UploadPass, ARecordingNamedOutsideTheAudioFolderNeverLeaves) {
    // The file really exists, so the failure below comes from the name and not from a file that
    // cannot be found.
    std::ofstream(folder / "outside.bin", std::ios::binary) << "not a recording";
    addNote("shared", org, "standard");
    // Declared as Decide and not auto: the list in the loop below needs both pairs to have the
    // same type.
    const CaptureUpload::Decide transit = [this](const ZorurAza::CaptureRecord&) -> CaptureUpload::Disposition {
        return CaptureUpload::Transit{notes->captureEndpoint()};
    };
    for (const auto& [name, decide] : {std::pair{"transit", transit}, std::pair{"sealed", sealedWith()}}) {
        SCOPED_TRACE(name);
        const std::string id = std::string("out-") + name;
        insert({.id = id, .noteID = "shared", .orgID = org, .rawTranscript = "words"});
        // Replaces the stored name directly in the table, since insert has no part in choosing it
        // here.
        db->run("update capture set audio_file = '../outside.bin' where id = ?", {id});
        const auto before = server.log().size();
        const auto outcome = run(decide);
        // Both branches must fail with the same name error, so the check does not depend on how
        // the recording would be sent.
        EXPECT_EQ(outcome.failures.at(id), ZorurAza::CaptureFileNameError("../outside.bin").what());
        EXPECT_EQ(server.log().substr(before).find("POST storage"), std::string::npos);
        EXPECT_EQ(flags(id), "--");
        db->run("delete from capture where id = ?", {id});
    }
}

// The key request is answered with status 200 and a body that is not valid JSON. Messages of a
// JSON parser can quote their input, and failures are plain text handed to the caller, so the
// failure may name the step but must not repeat the body.
TEST_F(UploadPass, AMangledKeyAnswerNeverReachesTheFailures) {
    capture({.id = "m", .noteID = "fresh", .orgID = org, .rawTranscript = "x"});
    const std::string secret = "not json: {\"key\": \"c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0MTI=\"";
    server.control(
        "rules",
        {{"path", "rest/v1/rpc/watch_transit_issue"}, {"action", "refuse"}, {"status", 200}, {"body", secret}});
    const auto outcome = run([this](const ZorurAza::CaptureRecord&) -> CaptureUpload::Disposition {
        return CaptureUpload::Transit{notes->captureEndpoint()};
    });
    ASSERT_TRUE(outcome.failures.contains("m"));
    EXPECT_NE(outcome.failures.at("m").find("transit key"), std::string::npos);
    // These are the first characters of the key text in the planted answer; finding them would
    // mean that part of the body got through.
    EXPECT_EQ(outcome.failures.at("m").find("c2Vj"), std::string::npos) << outcome.failures.at("m");
}

TEST_F(UploadPass, A401EndsThePassAndOtherFailuresStayWithTheirCapture) {
    capture({.id = "a", .noteID = "n", .orgID = org, .rawTranscript = "x"});
    capture({.id = "nofile", .noteID = "n", .orgID = org});
    // Without its file this capture fails on its own, and a still gets both flags in the same
    // pass.
    std::filesystem::remove(store->audioDir() / "nofile.wav");
    const auto outcome = run(sealedWith());
    EXPECT_TRUE(outcome.failures.contains("nofile"));
    EXPECT_EQ(flags("a"), "AW");

    capture({.id = "b", .noteID = "n", .orgID = org, .rawTranscript = "x"});
    // Only the row's path is refused, so the recording of b is stored before the 401 arrives.
    server.control("rules", {{"path", "rest/v1/capture"}, {"action", "refuse"}, {"status", 401}});
    EXPECT_THROW(run(sealedWith()), ZorurAza::WireError);
    // When sealing, the audio flag is set as soon as the recording is stored. The transit branch
    // differs: there it waits for the row.
    EXPECT_EQ(flags("b"), "A-");  // the audio flag stays

    // Being signed out would fail every further capture too, so it is fatal. A 500 or an
    // unexpected shape concerns one capture and leaves the pass running.
    EXPECT_TRUE(CaptureUpload::isFatalUploadError(ZorurAza::AuthError::signedOut()));
    EXPECT_FALSE(CaptureUpload::isFatalUploadError(ZorurAza::WireError::http("capture", 500, "")));
    EXPECT_FALSE(CaptureUpload::isFatalUploadError(ZorurAza::WireError::shape("sealed capture")));
}

// The first sealed byte is the version: 1 without a key id, 2 with one. Sealing the same bytes
// twice must give different results, since each call takes a fresh nonce.
TEST(UploadPassSealing, VersionByKeyIdAndFreshNonces) {
    const Platform::Bytes key(32, 1);
    const auto v1 = CaptureUpload::Sealing::key(key, std::nullopt, "o", "n", "c");
    const auto first = v1.audio(Platform::Bytes{1, 2, 3});
    EXPECT_EQ(first[0], 1);
    EXPECT_NE(first, v1.audio(Platform::Bytes{1, 2, 3}));
    const auto v2 = CaptureUpload::Sealing::key(key, "00112233445566778899aabbccddeeff", "o", "n", "c");
    EXPECT_EQ(v2.audio(Platform::Bytes{1})[0], 2);
    // A malformed key id is accepted here and only raises an error once audio or row is called, so
    // a caller has to expect the throw there.
    const auto bad = CaptureUpload::Sealing::key(key, "nothex", "o", "n", "c");
    EXPECT_THROW(bad.audio(Platform::Bytes{1}), Seal::Unreadable);
    EXPECT_THROW(bad.row("abc"), Seal::Unreadable);
    EXPECT_EQ(Seal::openCapture(key, "o", "n", "c", *v1.row("abc")).raw, "abc");
    // A sealing made from parts has no way to seal audio. Its audio function throws even for empty
    // input, while its row function is the one passed in.
    const auto parts = CaptureUpload::Sealing::fromParts({}, v1.row);
    EXPECT_THROW(parts.audio({}), ZorurAza::WireError);
}

}  // namespace
