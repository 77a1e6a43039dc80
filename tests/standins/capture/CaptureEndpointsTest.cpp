#include "standins/server/ServerProcess.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace {

// The stand-in with one signed-in person, called through plain HTTP.
struct CaptureServer {
    // The sign-in must come first: the member lookup needs the bearer, and org is taken from the
    // first row it returns. An empty list makes at(0) throw, so a test can't go on with an empty
    // organisation.
    CaptureServer() {
        bearer = signIn("ana@example.com");
        const auto members = call("GET", "/rest/v1/member?select=org_id", bearer);
        org = nlohmann::json::parse(members->body).at(0).at("org_id");
    }

    // Two steps in fixed order: the otp request makes the server issue a code, and verify trades
    // that code for the access token. The code is read from the server process, so no mail is
    // needed.
    std::string signIn(const std::string& email) {
        // Sign-in calls carry the public key as their bearer.
        call("POST", "/auth/v1/otp", server.anonKey(), nlohmann::json{{"email", email}, {"create_user", true}}.dump());
        const auto answer = call(
            "POST", "/auth/v1/verify", server.anonKey(),
            nlohmann::json{{"type", "email"}, {"email", email}, {"token", server.emailedCode(email).value()}}.dump());
        return nlohmann::json::parse(answer->body).at("access_token");
    }

    // Any method other than "GET" is sent as a POST, so a further verb needs its own branch here.
    // Body and type are ignored for GET. Each call makes its own client, so a call from a second
    // thread shares no connection with the first.
    httplib::Result call(const std::string& method, const std::string& path, const std::string& token,
                         const std::string& body = "", const std::string& type = "application/json") {
        httplib::Client client("127.0.0.1", server.port());
        httplib::Headers headers = {{"apikey", server.anonKey()}};
        // An empty token leaves the header out altogether, which is how the 401 cases are made.
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        if (method == "GET") return client.Get(path.c_str(), headers);
        return client.Post(path.c_str(), headers, body, type.c_str());
    }
    // Gives -1 when no HTTP answer came back, as after a cut connection; no real status can be
    // mistaken for it.
    int status(const std::string& method, const std::string& path, const std::string& token,
               const std::string& body = "{}") {
        auto answer = call(method, path, token, body);
        return answer ? answer->status : -1;
    }

    standins::ServerProcess server;
    std::string bearer;
    std::string org;
};

TEST(CaptureEndpoints, NoBearerIs401AndAForeignOrganisationIs403) {
    CaptureServer s;
    const std::string other = s.signIn("bo@example.com");
    const std::string object = "/storage/v1/object/captures/" + s.org + "/n/c.wav";
    const std::string info = "/storage/v1/object/info/captures/" + s.org + "/n/c.wav";
    const std::string lookup = "/rest/v1/note?id=eq.n&org_id=eq." + s.org + "&select=privacy,ciphertext";
    const std::string aside = nlohmann::json{{"op", "aside"}, {"capture_id", "c"}, {"org", s.org}}.dump();
    const std::string issue = nlohmann::json{{"p_org", s.org}, {"p_notes", {"n"}}}.dump();
    const std::string transcribe = nlohmann::json{{"audio_path", s.org + "/n/c.wav"}}.dump();
    // Each row names the first person's organisation, be it in the path, the query or the body, so
    // the refusal is checked wherever the organisation is carried.
    const struct {
        std::string method, path, body;
    } calls[] = {
        {"POST", "/api/watch/capture", aside},
        {"POST", object, "bytes"},
        {"GET", info, ""},
        {"GET", lookup, ""},
        {"POST", "/rest/v1/rpc/watch_transit_issue", issue},
        {"POST", "/api/transcribe", transcribe},
    };
    for (const auto& c : calls) {
        EXPECT_EQ(s.status(c.method, c.path, "", c.body), 401) << c.path;
        // The second person's token is valid but belongs to another organisation. Nothing is
        // stored at the object path, so 403 instead of 404 on the info call also shows that access
        // is decided before existence.
        EXPECT_EQ(s.status(c.method, c.path, other, c.body), 403) << c.path;
    }
    // The listing request names no organisation, so there is no foreign one to refuse and only the
    // missing bearer is checked.
    EXPECT_EQ(s.status("GET", "/api/watch/capture?limit=5", ""), 401);
}

TEST(CaptureEndpoints, ObjectsAreStoredOnceAndDuplicatesAnswerInEitherForm) {
    CaptureServer s;
    const std::string object = "/storage/v1/object/captures/" + s.org + "/n/c.wav";
    const std::string info = "/storage/v1/object/info/captures/" + s.org + "/n/c.wav";
    EXPECT_EQ(s.status("GET", info, s.bearer), 404);
    EXPECT_EQ(s.status("POST", object, s.bearer, "first"), 200);
    EXPECT_EQ(s.status("GET", info, s.bearer), 200);
    auto again = s.call("POST", object, s.bearer, "second");
    EXPECT_EQ(again->status, 409);
    EXPECT_NE(again->body.find("Duplicate"), std::string::npos);
    // Switches the status of the duplicate answer from 409 to 400 for the uploads that follow.
    s.server.control("storage/duplicate", {{"duplicate_status", 400}});
    EXPECT_EQ(s.status("POST", object, s.bearer, "third"), 400);
    // The data comes back as base64. Still holding the first bytes, it shows that neither refused
    // upload overwrote the object.
    EXPECT_EQ(s.server.control("storage/object", {{"path", s.org + "/n/c.wav"}})["data"], "Zmlyc3Q=");  // "first"
}

TEST(CaptureEndpoints, CutStallSkipAndLoseAnswer) {
    CaptureServer s;
    const std::string prefix = "/storage/v1/object/captures/" + s.org + "/n/";
    // The first call passes; the second is cut after 4 bytes and stores nothing.
    s.server.control(
        "rules",
        {{"path", "storage/v1/object/captures/*"}, {"action", "cut"}, {"bytes", 4}, {"skip", 1}, {"times", 1}});
    EXPECT_EQ(s.status("POST", prefix + "a", s.bearer, "passes"), 200);
    // The body is 10 bytes long, so a cut after 4 falls inside it.
    EXPECT_EQ(s.status("POST", prefix + "b", s.bearer, "is cut off"), -1);
    EXPECT_FALSE(s.server.control("storage/object", {{"path", s.org + "/n/b"}})["exists"]);

    // A stalled call holds until the rules are cleared, then is cut.
    s.server.control("rules", {{"path", "storage/v1/object/captures/*"}, {"action", "stall"}, {"bytes", 2}});
    // The call blocks until the rules are cleared, so it needs a thread of its own.
    std::thread caller([&] { EXPECT_EQ(s.status("POST", prefix + "c", s.bearer, "stalls"), -1); });
    // Clearing the rules before the request has reached the stall would let it pass with 200, so
    // wait for the log line first.
    EXPECT_TRUE(s.server.waitForLog("stall POST storage/v1/object/captures/" + s.org + "/n/c after 2 bytes",
                                    std::chrono::seconds(30)));
    s.server.clearRules();
    // Join before looking at the store, so that the call is over; a thread destroyed while still
    // joinable would also end the whole process.
    caller.join();
    EXPECT_FALSE(s.server.control("storage/object", {{"path", s.org + "/n/c"}})["exists"]);

    // lose-answer applies the call and cuts the answer.
    s.server.control("rules", {{"path", "storage/v1/object/captures/*"}, {"action", "lose-answer"}, {"times", 1}});
    // The caller sees the same -1 as for a cut upload, though this one was stored.
    EXPECT_EQ(s.status("POST", prefix + "d", s.bearer, "kept"), -1);
    EXPECT_TRUE(s.server.control("storage/object", {{"path", s.org + "/n/d"}})["exists"]);
    // The rule was good for one call, so the retry gets a normal answer: 409 tells the client that
    // its first try arrived.
    EXPECT_EQ(s.status("POST", prefix + "d", s.bearer, "kept"), 409);
}

TEST(CaptureEndpoints, NoteLookupAndTransitKeys) {
    CaptureServer s;
    s.server.control("capture/notes", {{"notes",
                                        {{{"id", "np"}, {"org", s.org}, {"privacy", "private"}},
                                         {{"id", "ns"}, {"org", s.org}, {"ciphertext", "\\x0102"}}}}});
    const std::string lookup = "/rest/v1/note?id=eq.ns&org_id=eq." + s.org + "&select=privacy,ciphertext";
    // The note was set up without a privacy value and is reported as "standard".
    EXPECT_EQ(nlohmann::json::parse(s.call("GET", lookup, s.bearer)->body),
              nlohmann::json::parse(R"([{"privacy":"standard","ciphertext":"\\x0102"}])"));
    // A second id filter, or a missing organisation filter as in the next check, is refused with
    // 400 instead of being ignored.
    EXPECT_EQ(s.status("GET", lookup + "&id=eq.np", s.bearer), 400);
    EXPECT_EQ(s.status("GET", "/rest/v1/note?id=eq.ns&select=privacy,ciphertext", s.bearer), 400);

    const auto keys =
        nlohmann::json::parse(s.call("POST", "/rest/v1/rpc/watch_transit_issue", s.bearer,
                                     nlohmann::json{{"p_org", s.org}, {"p_notes", {"np", "NS", "fresh"}}}.dump())
                                  ->body);
    // Of the three ids asked for, "np" is private and drops out. "NS" is matched without regard to
    // case and comes back as "ns", and "fresh" gets a key though no such note was set up.
    ASSERT_EQ(keys.size(), 2u);  // none for the private note
    EXPECT_EQ(keys[0]["note_id"], "ns");
    const std::string id = keys[0]["key_id"];
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all. The loop below
    // accepts capitals only, so a lower-case id fails.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    for (char c : id)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << id;
}

TEST(CaptureEndpoints, AsideVerdictsAndTheListing) {
    CaptureServer s;
    const auto ask = [&](const nlohmann::json& body) {
        return nlohmann::json::parse(s.call("POST", "/api/watch/capture", s.bearer, body.dump())->body);
    };
    const nlohmann::json report = {{"device", "watch-1"}, {"kind", "watch"}, {"changes", 0}, {"recordings", 0}};
    nlohmann::json aside = {
        {"op", "aside"}, {"capture_id", "c"}, {"org", s.org}, {"heard_nothing", true}, {"report", report}};
    EXPECT_EQ(ask(aside), (nlohmann::json{{"set_aside", true}}));
    // The verdict is set for one capture id; the very same request then gets the opposite answer.
    s.server.control("capture/verdict", {{"capture_id", "c"}, {"set_aside", false}});
    EXPECT_EQ(ask(aside), (nlohmann::json{{"set_aside", false}}));
    EXPECT_EQ(ask({{"op", "report"}, {"report", report}}), (nlohmann::json{{"applied", true}}));
    // Two aside calls and one report make three; the control calls are not counted.
    EXPECT_EQ(s.server.control("capture/received").size(), 3u);

    // Two rows are set up and the request asks for one, so only the first may come back.
    s.server.control("capture/listing", {{"rows", {{{"capture_id", "a"}}, {{"capture_id", "b"}}}}});
    EXPECT_EQ(nlohmann::json::parse(s.call("GET", "/api/watch/capture?limit=1", s.bearer)->body),
              nlohmann::json::parse(R"([{"capture_id":"a"}])"));
}

}  // namespace
