#include "ServerFixture.h"

#include "Platform/Http/ScriptedTransport.h"
#include "ZorurAza/Network/AuthError.h"

#include "tests/Support/LogCapture.h"

namespace {

using ZorurAza::Privacy;
using ZorurAza::ServerNotes;

class PrivacyLookup : public TestSupport::ServerFixture {};

TEST_F(PrivacyLookup, EachAnswerResolvesOrKeepsTheCapturePrivate) {
    TestSupport::LogCapture log;
    addNote("np", org, "private");
    addNote("ns", org, "standard", "\\x0102");
    addNote("elsewhere", "someone-elses-org", "standard");
    // Newest first: the order of the lookups.
    insert({.id = "own", .startedAt = 9, .noteID = "own", .orgID = org});
    // "own" and "made" both have no note on the server and get the same empty answer. What differs
    // is `noteCreated`: a note not yet created has nothing to look up and resolves, but one said
    // to be created and not found stays unresolved.
    insert({.id = "made", .startedAt = 8, .noteID = "made", .orgID = org, .noteCreated = true});
    insert({.id = "priv", .startedAt = 7, .noteID = "np", .orgID = org});
    insert({.id = "foreign", .startedAt = 6, .noteID = "elsewhere", .orgID = "someone-elses-org"});
    insert({.id = "std", .startedAt = 5, .noteID = "ns", .orgID = org});
    insert({.id = "noorg", .startedAt = 4, .noteID = "ns"});
    // The kept note has a body and other fields already filled, to show that a refresh which
    // confirms the privacy leaves them as they were.
    store->keepNote("std", {"ns", Privacy::standard, "old body", false, true, 3, "line", "text"});

    notes->refreshPrivacy(token, *http);

    EXPECT_FALSE(notes->isUnresolved("own"));
    EXPECT_EQ(store->kept("own"), std::nullopt);
    EXPECT_TRUE(notes->isUnresolved("made"));
    EXPECT_TRUE(
        log.contains("capture privacy of made: capture privacy: server 200: the note's current privacy could "
                     "not be established"));
    EXPECT_FALSE(notes->isUnresolved("priv"));
    EXPECT_EQ(store->kept("priv"), TestSupport::keptNote("np", Privacy::private_));
    EXPECT_EQ(notes->privacyHead("priv"), std::nullopt);
    EXPECT_TRUE(notes->isUnresolved("foreign"));  // 403, and the next one still went
    EXPECT_FALSE(notes->isUnresolved("std"));
    // The server's hex text \x0102, two bytes, is held as Base64.
    EXPECT_EQ(notes->privacyHead("std"), "AQI=");
    EXPECT_EQ(store->kept("std"),
              (ZorurAza::KeptNote{"ns", Privacy::standard, "old body", false, true, 3, "line", "text"}));
    EXPECT_TRUE(notes->isUnresolved("noorg"));
    // An unresolved capture counts as private, even though its note "ns" is standard on the
    // server: without an organisation the answer cannot be tied to it.
    EXPECT_EQ(notes->privacy(record("noorg")), Privacy::private_);
}

TEST_F(PrivacyLookup, SignedOutEndsTheRefreshAndLeavesEveryCandidateUnresolved) {
    insert({.id = "a", .startedAt = 2, .noteID = "a", .orgID = org});
    insert({.id = "b", .startedAt = 1, .noteID = "b", .orgID = org});
    // The rule has no `times`, so it would refuse each lookup. The first 401 already ends the
    // pass, and "b" stays unresolved along with "a".
    server.control("rules", {{"path", "rest/v1/note"}, {"action", "refuse"}, {"status", 401}, {"body", "{}"}});
    EXPECT_THROW(notes->refreshPrivacy(token, *http), ZorurAza::AuthError);
    EXPECT_TRUE(notes->isUnresolved("a"));
    EXPECT_TRUE(notes->isUnresolved("b"));
    EXPECT_NE(server.log().find("GET rest/v1/note 401"), std::string::npos);
    EXPECT_EQ(server.log().find("GET rest/v1/note 200"), std::string::npos);
}

TEST_F(PrivacyLookup, ALookupThatFailsOnTheWireLeavesOnlyThatCapture) {
    addNote("b", org, "standard");
    addNote("c", org, "standard");
    insert({.id = "a", .startedAt = 3, .noteID = "a", .orgID = org});
    insert({.id = "b", .startedAt = 2, .noteID = "b", .orgID = org});
    insert({.id = "c", .startedAt = 1, .noteID = "c", .orgID = org});
    // The second lookup's every attempt is cut off.
    server.control("rules", {{"path", "rest/v1/note"}, {"action", "drop"}, {"skip", 1}, {"times", 4}});
    // `skip` passes the lookup of "a", the four drops use up the attempts for "b", and "c" meets a
    // rule that has run out. Fewer drops would let a retry of "b" succeed; more would reach "c".
    notes->refreshPrivacy(token, *http);
    EXPECT_FALSE(notes->isUnresolved("a"));
    EXPECT_TRUE(notes->isUnresolved("b"));
    EXPECT_FALSE(notes->isUnresolved("c"));
}

// Outside ids go into the filter percent-encoded: an "&" or "#" in a note id
// can neither add a filter nor cut off the organisation's.
TEST_F(PrivacyLookup, IdsStayInsideTheirOwnFilters) {
    auto transport = std::make_shared<Platform::ScriptedTransport>();
    transport->respondWith([](const Platform::HttpRequest&) {
        return Platform::HttpResponse{200, {}, Platform::toBytes("[]")};
    });
    // The empty list of retry delays means one attempt per request, so the count below is exact.
    ZorurAza::SupabaseHTTP scripted(ZorurAza::Endpoint{"https://db.example/", "anon"}, transport, {});
    insert({.id = "c", .noteID = "victim&org_id=eq.theirs#", .orgID = "ours&x=1"});
    notes->refreshPrivacy([] { return std::string("t"); }, scripted);
    ASSERT_EQ(transport->requestCount(), 1u);
    const std::string url = transport->requests().front().url;
    // Inside the values "&" becomes %26, "=" %3D and "#" %23, which leaves the two "&" between the
    // parameters as the real separators.
    EXPECT_EQ(url,
              "https://db.example/rest/v1/note?id=eq.victim%26org_id%3Deq.theirs%23&org_id=eq.ours%26x%3D1"
              "&select=privacy,ciphertext");
}

class TransitKeys : public TestSupport::ServerFixture {};

TEST_F(TransitKeys, AskedOncePerStandardNoteThatNeedsOneAndThePoolIsKeptAtEight) {
    notes->setMeta("org", org);
    std::vector<ZorurAza::TransitKey> open;
    for (int i = 0; i < 5; ++i)
        open.push_back({"pool" + std::to_string(i), "K", Platform::Bytes(32, 1)});
    // Five open keys go in, three short of the eight that the pass fills up to.
    store->addTransitKeys(open, ZorurAza::CaptureStore::Taken::no);

    insert({.id = "unsure", .noteID = "unsure", .orgID = org, .noteCreated = true});
    // Called while "unsure" is the only capture, before those that should get keys are inserted.
    notes->invalidatePrivacy();
    ASSERT_TRUE(notes->isUnresolved("unsure"));
    insert({.id = "need", .noteID = "Shared", .orgID = org});
    // "Shared" and "shared" are one note in different case, so the two captures together ask for
    // one key, under the lower-case id.
    insert({.id = "twin", .noteID = "shared", .orgID = org});
    insert({.id = "secret", .noteID = "secret", .orgID = org});
    store->keepNote("secret", TestSupport::keptNote("secret", Privacy::private_));
    insert({.id = "done",
            .state = "transcribed",
            .noteID = "done",
            .orgID = org,
            .rawTranscript = "x",
            .audioUploaded = true,
            .noteCreated = true,
            .noteFilled = true});
    insert({.id = "other", .noteID = "foreign-note", .orgID = "someone-elses-org"});

    notes->issueTransitKeys(token, *http);

    const auto issued = server.control("capture/keys");
    EXPECT_TRUE(issued.contains("shared"));
    EXPECT_EQ(issued.size(), 4u) << issued.dump();  // "shared" and three fresh ids
    for (const char* none : {"secret", "done", "unsure", "foreign-note"})
        EXPECT_FALSE(issued.contains(none)) << none;
    const auto key = store->transitKey("shared");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->keyID, issued["shared"]["key_id"]);  // upper case with dashes, as given
    EXPECT_EQ(store->openTransitKeyCount(), 8);         // the capture's key is taken, the fresh ones are not

    // Full pool, nothing needed: nothing asked.
    notes->issueTransitKeys(token, *http);
    // The control call lists all keys issued so far; a count still at four means the second pass
    // added none.
    EXPECT_EQ(server.control("capture/keys").size(), 4u);
}

TEST_F(TransitKeys, ARefusedAnswerStoresNothingAndTheNextOrganisationFollows) {
    insert({.id = "a", .noteID = "a", .orgID = org});
    insert({.id = "b", .noteID = "b", .orgID = "someone-elses-org"});
    server.control("rules",
                   {{"path", "rest/v1/rpc/watch_transit_issue"}, {"action", "refuse"}, {"status", 500}, {"times", 1}});
    notes->issueTransitKeys(token, *http);  // nothing thrown
    EXPECT_NE(server.log().find("POST rest/v1/rpc/watch_transit_issue 500"), std::string::npos);
    EXPECT_NE(server.log().find("POST rest/v1/rpc/watch_transit_issue 403"), std::string::npos);
    EXPECT_EQ(store->transitKey("a"), std::nullopt);

    // Unlike the 500 and 403 above, a 401 is not swallowed: the sign-in itself no longer holds, so
    // the caller has to hear of it.
    server.control("rules", {{"path", "rest/v1/rpc/watch_transit_issue"}, {"action", "refuse"}, {"status", 401}});
    EXPECT_THROW(notes->issueTransitKeys(token, *http), ZorurAza::AuthError);
}

}  // namespace
