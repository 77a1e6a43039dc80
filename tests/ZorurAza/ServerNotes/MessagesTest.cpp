/*
 * Checks how server answers are read and how request bodies are built, without any server. The
 * first half feeds hand-made responses to static functions of ServerNotes through small tables,
 * one line for each form of answer, and compares the result or the error text. The second half
 * inserts capture rows into a real store, reads them back and inspects the JSON built from them,
 * opening the sealed part again with the same key. The exact strings and key sets matter, since a
 * changed name or an extra key fails the test.
 */
#include "NotesFixture.h"

#include "Platform/Http/HttpTransport.h"
#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Seal/Seal.h"
#include "ZorurAza/Storage/SQLiteError.h"

#include <nlohmann/json.hpp>

#include <set>

namespace {

using ZorurAza::Aside;
using ZorurAza::AuthError;
using ZorurAza::ConflictReason;
using ZorurAza::HTTPResponse;
using ZorurAza::ServerNotes;

HTTPResponse answer(int status, std::string_view body) { return {status, Platform::toBytes(body)}; }

// What appliedAnswer gives: "true", "false", or the description it throws.
std::string applied(int status, std::string_view body) {
    try {
        return ServerNotes::appliedAnswer(answer(status, body), "audio") ? "true" : "false";
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST(CaptureMessages, AppliedAnswerReadsEveryForm) {
    // Only a JSON object counts as an answer, and only a boolean false in "applied" means not
    // applied. A missing field or the string "no" therefore reads as true. On an error status the
    // "error" field is used if it is a string, otherwise the raw body is quoted, as with the
    // number 7. A 401 ignores its body altogether.
    const struct {
        int status;
        std::string_view body;
        std::string expected;
    } cases[] = {
        {200, "{}", "true"},
        {200, R"({"applied": false})", "false"},
        {200, R"({"applied": "no"})", "true"},
        {200, "", "audio: server 200: "},
        {200, "null", "audio: server 200: null"},
        {200, "[true]", "audio: server 200: [true]"},
        {200, "not json", "audio: server 200: not json"},
        {201, "", "audio: server 201: "},
        {503, "busy today", "audio: server 503: busy today"},
        {500, R"({"error": "the disk is full"})", "audio: server 500: the disk is full"},
        {409, R"({"error": 7})", R"(audio: server 409: {"error": 7})"},
        {401, R"({"error": "whatever"})", "not signed in"},
        {401, "", "not signed in"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applied(c.status, c.body), c.expected) << c.status << " " << c.body;
    // applied() reduces errors to text, so the exception types are checked apart: 401 must be
    // AuthError and other failures Refused, because callers treat the two differently.
    EXPECT_THROW(ServerNotes::appliedAnswer(answer(401, ""), "x"), AuthError);
    EXPECT_THROW(ServerNotes::appliedAnswer(answer(500, ""), "x"), ServerNotes::Refused);
}

TEST(CaptureMessages, ConflictAndVerdictNeverFail) {
    // A conflict reason needs status 409 and a boolean true, and private wins when rekey is set as
    // well. The verdict reads a 409 without such a reason as "note", even if its body can't be
    // parsed. On 200 it needs a boolean set_aside, so the number 1 gives no verdict, and other
    // statuses give none either. Neither function throws on these inputs.
    const struct {
        int status;
        std::string_view body;
        ConflictReason reason;
        std::optional<Aside> verdict;
    } cases[] = {
        {409, R"({"private": true, "rekey": true})", ConflictReason::private_, std::nullopt},
        {409, R"({"private": false, "rekey": true})", ConflictReason::rekey, std::nullopt},
        {409, R"({"private": "yes"})", ConflictReason::none, Aside::note},
        {400, R"({"private": true})", ConflictReason::none, std::nullopt},
        {409, "true", ConflictReason::none, Aside::note},
        {409, "{}", ConflictReason::none, Aside::note},
        {409, "{not json", ConflictReason::none, Aside::note},
        {200, R"({"set_aside": true})", ConflictReason::none, Aside::setAside},
        {200, R"({"set_aside": false})", ConflictReason::none, Aside::note},
        {200, "{}", ConflictReason::none, std::nullopt},
        {200, R"({"set_aside": 1})", ConflictReason::none, std::nullopt},
        {200, "", ConflictReason::none, std::nullopt},
        {500, R"({"set_aside": true})", ConflictReason::none, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerNotes::conflictReason(answer(c.status, c.body)), c.reason) << c.status << " " << c.body;
        EXPECT_EQ(ServerNotes::asideVerdict(answer(c.status, c.body)), c.verdict) << c.status << " " << c.body;
    }
}

TEST(CaptureMessages, DecodeByteaGivesCanonicalBase64) {
    // Two input forms lead to the same base64 text. After a lowercase \x come hex digits in either
    // case, so \x0102 is the bytes 1 and 2 and gives "AQI=". Anything else is read as base64 with
    // spaces and line breaks dropped. An odd digit count, a non-hex letter, missing padding or a
    // capital \X gives no value, while a bare \x is a valid empty one.
    const struct {
        std::string_view text;
        std::optional<std::string> expected;
    } cases[] = {
        {"\\x", ""},
        {"\\x0102", "AQI="},
        {"\\x48656c6c6f", "SGVsbG8="},
        {"\\x48656C6C6F", "SGVsbG8="},
        {"\\x123", std::nullopt},
        {"\\xzz", std::nullopt},
        {"SGVs bG8=", "SGVsbG8="},
        {"SGVs\nbG8=", "SGVsbG8="},
        {"SGVsbG8", std::nullopt},
        {"\\X0102", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerNotes::decodeBytea(c.text), c.expected) << c.text;
}

TEST(CaptureMessages, OnlyLostSignInAndUnreachableServerAreFatal) {
    using Platform::HttpError;
    using Platform::HttpErrorCode;
    EXPECT_TRUE(ServerNotes::isFatalSyncError(AuthError::signedOut()));
    // These four codes mean that the server can't be reached at all, so the remaining captures of
    // a sync would meet the same failure.
    for (auto code : {HttpErrorCode::cannotFindHost, HttpErrorCode::cannotConnectToHost, HttpErrorCode::dnsLookupFailed,
                      HttpErrorCode::notConnectedToInternet}) {
        EXPECT_TRUE(ServerNotes::isFatalSyncError(HttpError(code, "x")));
    }
    // A timeout is an HttpError too but isn't fatal, so the code decides and not the type.
    EXPECT_FALSE(ServerNotes::isFatalSyncError(HttpError(HttpErrorCode::timedOut, "x")));
    EXPECT_FALSE(ServerNotes::isFatalSyncError(AuthError::noOrg()));
    // A refused request is not a lost sign-in. Of the AuthError forms tried here, only signedOut
    // is fatal.
    EXPECT_FALSE(ServerNotes::isFatalSyncError(AuthError::rejected("member", 500, "")));
    EXPECT_FALSE(ServerNotes::isFatalSyncError(ZorurAza::WireError::shape("x")));
    EXPECT_FALSE(ServerNotes::isFatalSyncError(ServerNotes::Refused::server("create", 409, "the note is private")));
    EXPECT_FALSE(ServerNotes::isFatalSyncError(ZorurAza::SQLiteError(1, "no such table")));
    // The overload for exception pointers must agree with the one for references, and a null
    // pointer counts as not fatal.
    EXPECT_TRUE(ServerNotes::isFatalSyncError(std::make_exception_ptr(AuthError::signedOut())));
    EXPECT_FALSE(ServerNotes::isFatalSyncError(std::exception_ptr()));
}

TEST(CaptureMessages, RefusedDescriptions) {
    EXPECT_STREQ(ServerNotes::Refused::server("create", 409, "the note is private").what(),
                 "create: server 409: the note is private");
    EXPECT_STREQ(ServerNotes::Refused::noApp().what(), "this build names no web origin");
    EXPECT_STREQ(ServerNotes::Refused::privateKeyUnavailable().what(),
                 "this private capture stays on the Watch until its key is held");
    EXPECT_STREQ(ServerNotes::Refused::noTransitKey().what(),
                 "this capture stays on the Watch until the server issues its note's transit key");
    // The stored text must match in case as well: "Note" isn't a known mark and gives no value
    // instead of falling back to one.
    EXPECT_EQ(Aside::fromRawValue("note_unheard"), Aside::noteUnheard);
    EXPECT_EQ(Aside::fromRawValue("Note"), std::nullopt);
}

class CaptureBodies : public TestSupport::NotesFixture {};

// Collects the keys in a set so that their order plays no part, while a missing or an additional
// key still shows up as a difference.
std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

TEST_F(CaptureBodies, AsideBodyKeyForKey) {
    // 09:12:44.25 UTC on 16 December 2026.
    insert({.id = "c1", .startedAt = 1797412364.25, .durationMs = std::nullopt, .rawTranscript = "thank you"});
    const auto body = notes->withReport(ServerNotes::asideBody(record("c1"), "org1", notes->now()));
    EXPECT_EQ(keysOf(body), (std::set<std::string>{"op", "capture_id", "org", "started_at", "heard_nothing",
                                                   "speech_heard", "stock_only", "report"}));
    EXPECT_EQ(body["op"], "aside");
    EXPECT_EQ(body["capture_id"], "c1");
    EXPECT_EQ(body["org"], "org1");
    EXPECT_EQ(body["started_at"], "2026-12-16T09:12:44Z");
    EXPECT_EQ(body["speech_heard"], false);
    EXPECT_EQ(body["stock_only"], false);  // no duration: never stock-only
    EXPECT_TRUE(body["report"].is_object());
    EXPECT_EQ(body["report"]["kind"], "watch");

    // Here there is a duration, and "Thank you." counts as a stock phrase. Speech end at 800 ms
    // sets speech_heard, so the two flags can be true together.
    insert({.id = "c2", .durationMs = 9000, .rawTranscript = "Thank you.", .speechEndMs = 800});
    const auto second = ServerNotes::asideBody(record("c2"), "org1", notes->now());
    EXPECT_EQ(second["duration_ms"], 9000);
    EXPECT_EQ(second["stock_only"], true);
    EXPECT_EQ(second["speech_heard"], true);
    // Eight keys fit the first body's seven without its report, plus duration_ms. The report is
    // added by withReport, not by asideBody.
    EXPECT_EQ(second.size(), 8u);
}

TEST_F(CaptureBodies, CreateBodySealsOnlyAWrittenTranscript) {
    const ZorurAza::TransitKey key{"n1", "0123ABCD-0123-4567-89AB-0123456789AB", Platform::Bytes(32, 7)};
    // A transcript of only spaces and line breaks counts as unwritten, so the body has no
    // sealed_transcript key.
    insert({.id = "c1", .durationMs = 4000, .rawTranscript = "  \n "});
    auto body = ServerNotes::createBody(record("c1"), "org1", "n1", "org1/n1/c1.wav", key);
    EXPECT_EQ(keysOf(body),
              (std::set<std::string>{"op", "capture_id", "org", "audio_path", "key_id", "started_at", "duration_ms"}));
    EXPECT_EQ(body["key_id"], key.keyID);  // the server's form, dashes and case kept

    insert({.id = "c2", .durationMs = std::nullopt, .rawTranscript = " buy milk "});
    body = ServerNotes::createBody(record("c2"), "org1", "n1", "org1/n1/c2.wav", key);
    ASSERT_TRUE(body.contains("sealed_transcript"));
    EXPECT_FALSE(body.contains("duration_ms"));
    // Opening takes the same key, org and note as sealing did, with the capture id followed by
    // "#create" as the label for this kind of message.
    const auto opened = ZorurAza::Seal::openTransit(
        key, "org1", "n1", "c2#create", *ZorurAza::Seal::base64(body["sealed_transcript"].get<std::string>()));
    // The raw text keeps its outer spaces, and a missing cleaned text is sent as an explicit null.
    EXPECT_EQ(nlohmann::json::parse(opened), (nlohmann::json{{"raw", " buy milk "}, {"cleaned", nullptr}}));

    // A key id that can't be read as an id makes createBody throw, so no body goes out with a key
    // the server couldn't name.
    const ZorurAza::TransitKey badKey{"n1", "not-a-key-id", Platform::Bytes(32, 7)};
    EXPECT_THROW(ServerNotes::createBody(record("c2"), "org1", "n1", "p", badKey), ZorurAza::Seal::Unreadable);
}

}  // namespace
