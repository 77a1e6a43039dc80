/*
 * Checks how ServerNotes seals recordings and transcripts and sends them to a test server that
 * really stores them. Standard captures go up under a transit key issued by the server, private
 * ones under the note key or the person key. Each test writes a row and an audio file, runs an
 * upload, then reads the stored objects, the server's log and the capture's flags. The fixtures
 * build on each other: transit uploads, then private ones, then the whole sealPrivate pass with
 * its running outcome.
 */
#include "ServerFixture.h"

#include "Platform/Text/Base64.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Seal/NoteKeyring.h"
#include "ZorurAza/Seal/Seal.h"

namespace {

using ZorurAza::Privacy;
using ZorurAza::Seal;
using ZorurAza::ServerNotes;
using ZorurAza::TransitKey;

// Bytes depend on their position, so lost, repeated or swapped parts change the result, which a
// constant filling would hide. Byte 1 is 131, and byte 7 is 917 + 1 = 918, cut to its low eight
// bits: 150.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

class AudioUpload : public TestSupport::ServerFixture {
protected:
    // A finished own capture of a standard note with its recording and the
    // note's transit key as the stand-in issued it.
    TransitKey standardCapture(const std::string& id, std::size_t size) {
        insert({.id = id, .state = "transcribed", .noteID = id, .orgID = org, .rawTranscript = "hello"});
        writeAudio(id + ".wav", pattern(size));
        // The row is inserted before keys are asked for. If no key was kept for this id, value()
        // throws and the test stops here.
        notes->issueTransitKeys(token, *http);
        return store->transitKey(id).value();
    }

    // Gives nullopt for a path that is not stored, so a test can tell an absent object from an
    // empty one. The control answer carries the bytes as base64.
    std::optional<std::string> object(const std::string& path) {
        const auto found = server.control("storage/object", {{"path", path}});
        if (!found["exists"]) return std::nullopt;
        const auto bytes = Platform::base64Decode(found["data"].get<std::string>()).value();
        return std::string(bytes.begin(), bytes.end());
    }

    // Needs at least one op to have arrived, as back() on an empty list is not allowed.
    nlohmann::json lastOp() { return received().back(); }
    std::string address() { return notes->captureEndpoint(); }
};

// The two sizes sit on either side of the limit: exactly defaultPartBytes goes up whole, and one
// byte more makes two parts.
TEST_F(AudioUpload, TransitWholeAndInPartsReachTheServerOpenable) {
    for (const std::size_t size : {std::size_t{ServerNotes::defaultPartBytes}, ServerNotes::defaultPartBytes + 1ul}) {
        const std::string id = "cap" + std::to_string(size);
        const auto key = standardCapture(id, size);
        // The server's key id contains dashes. The op has to send it back unchanged, while the
        // object name uses key.hex(), so mixing up the two forms fails below.
        ASSERT_NE(key.keyID.find('-'), std::string::npos);  // as the server writes it
        notes->uploadAudio(record(id), org, id, key, address(), *http, token);

        const std::string name = org + "/" + id + "/" + id + "." + key.hex() + ".transit";
        const auto op = lastOp();
        EXPECT_EQ(op["op"], "audio");
        EXPECT_EQ(op["key_id"], key.keyID);
        if (size == ServerNotes::defaultPartBytes) {
            EXPECT_TRUE(op["parts"].is_null());
            EXPECT_TRUE(object(name));
        } else {
            EXPECT_EQ(op["parts"], 2);
            EXPECT_TRUE(object(name + ".part-1-of-2"));
            EXPECT_TRUE(object(name + ".part-2-of-2"));
        }
        // The stand-in opened it under the transit scope: byte-equal.
        EXPECT_EQ(object(org + "/" + id + "/" + id + ".wav"), pattern(size));
        EXPECT_TRUE(record(id).audioUploaded);
    }
}

TEST_F(AudioUpload, StoredPartsAreNotSentAgainAndAnUnappliedOpStillCounts) {
    const std::string id = "again";
    const auto key = standardCapture(id, ServerNotes::defaultPartBytes + 10);
    notes->uploadAudio(record(id), org, id, key, address(), *http, token);
    // Clears the local flag as if the last step had never been recorded. The second call then has
    // to discover from the server that the parts are already there.
    db->run("update capture set audio_uploaded = 0 where id = ?", {id});
    const auto before = server.log();
    notes->uploadAudio(record(id), org, id, key, address(), *http, token);
    // Cuts off what was logged before the second call, leaving only its own requests to search for
    // a POST.
    const auto after = server.log().substr(before.size());
    EXPECT_EQ(after.find("POST storage/v1/object/captures/"), std::string::npos) << after;
    EXPECT_TRUE(record(id).audioUploaded);  // {"applied": false}
}

// The server refuses with 409 after the key was issued. In both cases the key is forgotten and the
// recording stays unsent, but only the "private" refusal changes the note's privacy here.
TEST_F(AudioUpload, PrivateAndRekeyConflictsForgetTheKey) {
    struct Case {
        nlohmann::json control;
        std::string message;
        Privacy after;
    };
    const std::vector<Case> cases{{{{"private", true}}, "the note is private", Privacy::private_},
                                  {{{"rekey", true}}, "the transit key is gone", Privacy::standard}};
    for (const auto& [control, message, after] : cases) {
        // The message lengths serve as distinct ids: 19 characters give "c19" and 23 give "c23".
        const std::string id = "c" + std::to_string(message.size());
        const auto key = standardCapture(id, 100);
        auto body = control;
        body["note_id"] = id;
        // Done after the key was issued, so the upload starts with a key that looks good and meets
        // the conflict at the server.
        server.control("capture/note", body);
        try {
            notes->uploadAudio(record(id), org, id, key, address(), *http, token);
            ADD_FAILURE() << "no refusal";
        } catch (const ServerNotes::Refused& refused) {
            EXPECT_EQ(refused, ServerNotes::Refused::server("audio", 409, message));
        }
        EXPECT_FALSE(store->transitKey(id));
        EXPECT_FALSE(record(id).audioUploaded);
        EXPECT_EQ(notes->privacy(record(id)), after) << message;
    }
}

TEST_F(AudioUpload, AServerKeyIdThatIsNoKeyIdBuildsNoName) {
    insert({.id = "cap", .noteID = "cap", .orgID = org});
    writeAudio("cap.wav", pattern(ServerNotes::defaultPartBytes + 1));
    // In order: a path that climbs, 32 characters with a slash among them, 31 digits, and 32
    // characters ending in "g". The key id becomes part of an object name, so it has to be checked
    // before a name is built.
    for (const char* keyID : {"../../other/0123456789abcdef", "0123456789ABCDEF/0123456789abcde",
                              "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdeg"}) {
        const TransitKey key{"cap", keyID, Platform::Bytes(32, 7)};
        const auto before = server.log();
        EXPECT_THROW(notes->uploadAudio(record("cap"), org, "cap", key, address(), *http, token), Seal::Unreadable)
            << keyID;
        EXPECT_EQ(server.log(), before) << keyID;  // not even a probe
    }
}

class PrivateUpload : public AudioUpload {
protected:
    // The note is marked private only in the local store; a test that needs the server to know it
    // as private adds it there separately. A row without a note id uses its own id.
    void privateCapture(const TestSupport::CaptureRow& row, std::size_t size) {
        insert(row);
        store->keepNote(row.id, TestSupport::keptNote(row.noteID.value_or(row.id), Privacy::private_));
        writeAudio(row.id + ".wav", pattern(size));
    }
    // The two keys differ, so opening an object with the other one fails and shows which key
    // sealed it.
    Platform::Bytes noteKey = Platform::Bytes(32, 9);
    Platform::Bytes personKey = Platform::Bytes(32, 5);
};

TEST_F(PrivateUpload, WholeWithOrWithoutKeyIdAndInPartsWithAManifest) {
    const std::string keyID = "00112233445566778899aabbccddeeff";
    for (const bool withID : {false, true}) {
        const std::string id = withID ? "v2" : "v1";
        // Exactly the part limit, so the recording is stored as a single object.
        privateCapture({.id = id, .noteID = id, .orgID = org}, ServerNotes::defaultPartBytes);
        notes->uploadPrivateAudio(record(id), org, *http, token, noteKey,
                                  withID ? std::optional<std::string>(keyID) : std::nullopt);
        const auto sealed = object(org + "/" + id + "/" + id + ".sealed").value();
        // The first byte gives the form: 2 when a key id follows, 1 when there is none.
        EXPECT_EQ(sealed[0], withID ? 2 : 1);
        EXPECT_EQ(Seal::sealedBytesKeyID(Platform::asBytes(sealed)),
                  withID ? std::optional<std::string>(keyID) : std::nullopt);
        const auto opened = Seal::openCaptureAudio(noteKey, org, id, id, Platform::asBytes(sealed));
        EXPECT_EQ(std::string(opened.begin(), opened.end()), pattern(ServerNotes::defaultPartBytes));
        EXPECT_TRUE(record(id).audioUploaded);
    }

    // Three bytes over the limit, so the second part holds just those three.
    privateCapture({.id = "big", .noteID = "big", .orgID = org}, ServerNotes::defaultPartBytes + 3);
    notes->uploadPrivateAudio(record("big"), org, *http, token, noteKey, std::nullopt);
    const auto part = object(org + "/big/big.sealed.part-2-of-2").value();
    // Each part is sealed under its own name, "big#2" here, so one part cannot be opened in place
    // of another.
    const auto opened = Seal::openCaptureAudio(noteKey, org, "big", "big#2", Platform::asBytes(part));
    EXPECT_EQ(opened.size(), 3u);
    // For a recording in parts, the plain ".sealed" name holds the manifest, sealed under
    // "big#manifest" and not under the capture's id.
    const auto manifest = object(org + "/big/big.sealed").value();
    EXPECT_NO_THROW(Seal::openCaptureAudio(noteKey, org, "big", "big#manifest", Platform::asBytes(manifest)));
}

// A stored file name is outside input: one that climbs out of the audio
// folder is refused before anything is read or sent.
TEST_F(PrivateUpload, ARecordingNamedOutsideTheAudioFolderNeverLeaves) {
    // The file really exists, so the refusal has to come from its name and not from a failed read.
    std::ofstream(folder / "outside.bin", std::ios::binary) << "not a recording";
    const auto key = standardCapture("std", 10);
    privateCapture({.id = "priv", .noteID = "priv", .orgID = org}, 10);
    // There is no where clause, so the standard and the private capture both get the bad name.
    db->run("update capture set audio_file = '../outside.bin'");
    const auto before = server.log();
    EXPECT_THROW(notes->uploadAudio(record("std"), org, "std", key, address(), *http, token),
                 ZorurAza::CaptureFileNameError);
    EXPECT_THROW(notes->uploadPrivateAudio(record("priv"), org, *http, token, noteKey, std::nullopt),
                 ZorurAza::CaptureFileNameError);
    EXPECT_EQ(server.log().substr(before.size()).find("storage"), std::string::npos);
    EXPECT_FALSE(record("std").audioUploaded);
    EXPECT_FALSE(record("priv").audioUploaded);
}

TEST_F(PrivateUpload, RefusedBeforeTouchingFileOrNetwork) {
    insert({.id = "std", .noteID = "std", .orgID = org});
    store->keepNote("std", TestSupport::keptNote("std", Privacy::standard));
    privateCapture({.id = "nokey", .noteID = "nokey", .orgID = org}, 10);
    // Returns the refusal's case, or nullopt when the upload went through, so a missing refusal
    // shows up as a failed comparison.
    const auto kindOf = [&](const std::string& id, const std::optional<Platform::Bytes>& key) {
        try {
            notes->uploadPrivateAudio(record(id), org, *http, token, key, std::nullopt);
        } catch (const ServerNotes::Refused& refused) {
            return std::optional(refused.kind());
        }
        return std::optional<ServerNotes::Refused::Case>();
    };
    const auto before = server.log();
    // A standard note is refused although a key is passed: the private path does not take it. The
    // second capture is private but comes without a key, which gives the other case.
    EXPECT_EQ(kindOf("std", noteKey), ServerNotes::Refused::Case::noTransitKey);
    EXPECT_EQ(kindOf("nokey", std::nullopt), ServerNotes::Refused::Case::privateKeyUnavailable);
    EXPECT_EQ(server.log(), before);
}

// The "seal" op's sealed transcript as the stand-in kept it, opened with the person key.
class SealPrivate : public PrivateUpload {
protected:
    std::vector<std::pair<std::string, std::string>> sealedOps(const std::string& id, const std::string& note) {
        std::vector<std::pair<std::string, std::string>> ops;
        const auto all = server.control("capture/sealed");
        if (!all.contains(id)) return ops;
        for (const auto& op : all[id]) {
            const auto text = Seal::openCapture(personKey, org, note, id, op["ciphertext"].get<std::string>());
            ops.emplace_back(op["sealed_op"], text.raw.value_or("<none>"));
        }
        return ops;
    }
    // Reads the record anew on each call, so a second pass sees the flags the first one set.
    void seal(const std::string& id, const std::string& note, const std::set<std::string>& inFlight = {},
              ZorurAza::NoteKeyring* keys = nullptr) {
        notes->sealPrivate(record(id), note, org, address(), *http, token, personKey, outcome, inFlight, keys);
    }
    // Shared by all seal() calls of a test, so its counts add up from pass to pass.
    ZorurAza::SyncOutcome outcome;
};

// Follows one capture through three passes: created with empty text and its recording sent, then
// nothing to do, then filled once the transcript exists.
TEST_F(SealPrivate, OwnNoteCreatedThenFilled) {
    privateCapture({.id = "own", .noteID = "own", .orgID = org}, 100);
    seal("own", "own");
    EXPECT_EQ(sealedOps("own", "own"), (std::vector<std::pair<std::string, std::string>>{{"create", ""}}));
    EXPECT_TRUE(record("own").noteCreated);
    EXPECT_FALSE(record("own").noteFilled);
    EXPECT_TRUE(record("own").audioUploaded);
    EXPECT_EQ(outcome.notesSent, 1);
    EXPECT_EQ(outcome.audioUploaded, 1);

    seal("own", "own");  // created, no transcript yet: nothing to send, audio present
    EXPECT_EQ(sealedOps("own", "own").size(), 1u);
    EXPECT_EQ(outcome.audioUploaded, 1);

    // The note was created without text, so the transcript goes as a separate "fill" op. That is
    // the second note sent, after the "create".
    db->run("update capture set raw_transcript = 'secret words', state = 'transcribed' where id = 'own'");
    seal("own", "own");
    EXPECT_EQ(sealedOps("own", "own").back(), (std::pair<std::string, std::string>{"fill", "secret words"}));
    EXPECT_TRUE(record("own").noteFilled);
    EXPECT_EQ(outcome.notesSent, 2);
}

// The local flag says uploaded, but the server has no such object. The pass therefore asks the
// server instead of trusting the flag, and sends the recording again.
TEST_F(SealPrivate, AFlaggedRecordingMissingOnTheServerGoesUpAgain) {
    privateCapture({.id = "gone",
                    .noteID = "gone",
                    .orgID = org,
                    .rawTranscript = "x",
                    .audioUploaded = true,
                    .noteCreated = true,
                    .noteFilled = true},
                   100);
    seal("gone", "gone");
    EXPECT_EQ(outcome.audioUploaded, 1);
    const auto stored = object(org + "/gone/gone.sealed").value();
    // With no key id and no keyring in play, the recording is sealed under the person key, not
    // under noteKey.
    const auto opened = Seal::openCaptureAudio(personKey, org, "gone", "gone", Platform::asBytes(stored));
    EXPECT_EQ(std::string(opened.begin(), opened.end()), pattern(100));
    EXPECT_TRUE(sealedOps("gone", "gone").empty());  // created and filled: no "seal"

    // Present now: probed, not sent again, not counted.
    const auto before = server.log().size();
    seal("gone", "gone");
    EXPECT_EQ(outcome.audioUploaded, 1);
    const auto since = server.log().substr(before);
    EXPECT_NE(since.find("GET storage/v1/object/info/captures/" + org + "/gone/gone.sealed 200"), std::string::npos);
    EXPECT_EQ(since.find("POST storage"), std::string::npos);
}

// When the transcript is there from the start, one "create" carries it and sets both flags, so it
// counts as one note sent.
TEST_F(SealPrivate, TranscriptPresentCreatesAndFillsAtOnce) {
    privateCapture({.id = "t", .noteID = "t", .orgID = org, .rawTranscript = "said"}, 100);
    seal("t", "t");
    EXPECT_EQ(sealedOps("t", "t"), (std::vector<std::pair<std::string, std::string>>{{"create", "said"}}));
    EXPECT_TRUE(record("t").noteCreated && record("t").noteFilled);
    EXPECT_EQ(outcome.notesSent, 1);
    // Nothing readable left the device.
    const auto stored = object(org + "/t/t.sealed").value();
    // Looks for the first 40 bytes of the recording in the stored object; finding them would mean
    // it went up unsealed.
    EXPECT_EQ(stored.find(pattern(100).substr(0, 40)), std::string::npos);
}

TEST_F(SealPrivate, InFlightJobsSkipTheirSteps) {
    privateCapture({.id = "a", .noteID = "a", .orgID = org, .rawTranscript = "x"}, 100);
    // Entries read as capture id, a bar and the step. Only the first concerns this capture, and it
    // holds back the recording; the entry for another capture and the malformed one are ignored,
    // so the note is still created.
    seal("a", "a", {"a|transit-part-1-of-2", "other|create", "bad|||"});
    EXPECT_FALSE(record("a").audioUploaded);
    EXPECT_TRUE(record("a").noteCreated);

    privateCapture({.id = "b", .noteID = "b", .orgID = org, .rawTranscript = "x"}, 100);
    // The reverse case: a "create" under way holds back the sealed op, while the recording still
    // goes up.
    seal("b", "b", {"b|create"});
    EXPECT_TRUE(record("b").audioUploaded);
    EXPECT_FALSE(record("b").noteCreated);
    EXPECT_TRUE(sealedOps("b", "b").empty());
}

TEST_F(SealPrivate, AnotherCapturesNoteOnlyGetsAFillOnceTranscribed) {
    addNote("first", org, "private");  // the server takes sealed content only for a private note it holds
    // The note belongs to the capture "first", so "second" may only add to it and never sends a
    // "create".
    privateCapture({.id = "second", .noteID = "first", .orgID = org}, 100);
    seal("second", "first");
    EXPECT_TRUE(sealedOps("second", "first").empty());
    // Without a transcript the pass does not send this capture's recording either.
    EXPECT_FALSE(record("second").audioUploaded);
    db->run("update capture set raw_transcript = 'more' where id = 'second'");
    // Only the text was added and the state left alone, so it is the transcript that triggers the
    // "fill".
    seal("second", "first");
    EXPECT_EQ(sealedOps("second", "first"), (std::vector<std::pair<std::string, std::string>>{{"fill", "more"}}));
}

// The transcript is sealed with the person key and needs no note key, so it goes first. The
// recording of a note whose head names a key does need that key, and without a keyring the pass
// refuses it.
TEST_F(SealPrivate, AHeadNamingAKeyWithoutKeyringStillSealsThenRefuses) {
    privateCapture({.id = "k", .noteID = "k", .orgID = org, .rawTranscript = "x"}, 100);
    const auto head = Seal::sealCapture(noteKey, "00112233445566778899aabbccddeeff", org, "k", "k", "h", std::nullopt);
    addNote("k", org, "private", head);
    // Brings the head to this device. The ASSERT below makes sure it arrived, since without it the
    // capture would go up under the person key and the test would check nothing.
    notes->refreshPrivacy(token, *http);
    ASSERT_EQ(notes->privacyHead("k"), head);
    try {
        seal("k", "k");
        ADD_FAILURE() << "no refusal";
    } catch (const ServerNotes::Refused& refused) {
        EXPECT_STREQ(refused.what(), "this private capture stays on the Watch until its key is held");
    }
    // The refusal does not undo the earlier step: the op stays on the server and the note counts
    // as created, while the recording stays unsent.
    EXPECT_EQ(sealedOps("k", "k").size(), 1u);
    EXPECT_TRUE(record("k").noteCreated);
    EXPECT_FALSE(record("k").audioUploaded);
}

}  // namespace
