#include "ServerFixture.h"

#include "ZorurAza/Network/AuthError.h"
#include "ZorurAza/Seal/Seal.h"

namespace {

using ZorurAza::Privacy;
using ZorurAza::Seal;
using ZorurAza::ServerNotes;
using Ops = std::vector<std::string>;

class FillStep : public TestSupport::ServerFixture {
protected:
    FillStep() {
        notes->setPersonKey([this](ZorurAza::Session&, const ZorurAza::SupabaseHTTP&) { return personKey; });
    }

    // A transcribed capture of `note` whose audio is up and whose note is
    // created on the server as a standard note with its transit key.
    void created(const std::string& id, const std::string& note, const std::string& text) {
        insert({.id = id, .state = "transcribed", .noteID = note, .orgID = org, .rawTranscript = text});
        addNote(note, org, "standard");
        notes->issueTransitKeys(token, *http);
        ASSERT_TRUE(store->transitKey(note)) << note;
        db->run("update capture set audio_uploaded = 1, note_created = 1 where id = ?", {id});
    }
    bool fill(const std::string& id) {
        const auto row = record(id);
        return notes->fill(*row.rawTranscript, notes->captureEndpoint(), row, org, *row.noteID, session, *http, token);
    }
    std::string flags(const std::string& id) {
        const auto row = record(id);
        return std::string(row.audioUploaded ? "A" : "-") + (row.noteCreated ? "C" : "-") +
               (row.noteFilled ? "F" : "-") + (row.serverWritten ? "W" : "-");
    }
    nlohmann::json texts(const std::string& note) {
        return server.control("capture/texts").value(note, nlohmann::json::array());
    }
    // The refusal `work` throws.
    template <typename Work>
    std::optional<ServerNotes::Refused> refusalOf(Work&& work) {
        try {
            work();
        } catch (const ServerNotes::Refused& refused) {
            return refused;
        }
        return std::nullopt;
    }

    std::optional<Platform::Bytes> personKey = Platform::Bytes(32, 8);
};

TEST_F(FillStep, AStandardNoteTakesTheTranscriptUnderItsTransitKey) {
    // The stand-in opens the sealed transcript only under "<capture>#fill".
    struct Case {
        std::string id, note, text;
    };
    for (const Case& c :
         {Case{"own", "own", "plain words"}, Case{"added", "first", "more words"}, Case{"spaces", "spaces", " \n "}}) {
        created(c.id, c.note, c.text);
        bool taken = false;
        EXPECT_EQ(opsOf([&] { taken = fill(c.id); }), Ops{"fill"}) << c.id;
        EXPECT_TRUE(taken) << c.id;
        EXPECT_EQ(flags(c.id), "ACFW") << c.id;
        EXPECT_EQ(texts(c.note), nlohmann::json({c.text})) << c.id;  // sent unchanged, not trimmed
    }

    // A repeat the server does not apply still counts as taken.
    db->run("update capture set note_filled = 0, server_written = 0 where id = 'own'");
    EXPECT_TRUE(fill("own"));
    EXPECT_EQ(flags("own"), "ACFW");
    EXPECT_EQ(texts("own"), nlohmann::json({"plain words"}));
}

TEST_F(FillStep, APrivateNoteGetsOnlyTheSealedFill) {
    created("secret", "shared", "hush");
    db->run("update capture set server_written = 0 where id = 'secret'");
    // The note turned private: on the server, which refuses sealed content
    // for a standard note, and as this device keeps it.
    server.control("capture/note", {{"note_id", "shared"}, {"private", true}});
    store->keepNote("secret", TestSupport::keptNote("shared", Privacy::private_));
    bool taken = false;
    EXPECT_EQ(opsOf([&] { taken = fill("secret"); }), Ops{"seal"});
    EXPECT_TRUE(taken);
    EXPECT_EQ(flags("secret"), "ACF-");  // never server-written
    EXPECT_TRUE(texts("shared").empty());
    const auto sealed = server.control("capture/sealed")["secret"];
    ASSERT_EQ(sealed.size(), 1u);
    EXPECT_EQ(sealed[0]["sealed_op"], "fill");
    // Sealed under the person key and the plain capture id, version 1.
    const std::string ciphertext = sealed[0]["ciphertext"];
    EXPECT_EQ(Seal::sealedKeyID(ciphertext), std::nullopt);
    const auto opened = Seal::openCapture(*personKey, org, "shared", "secret", ciphertext);
    EXPECT_EQ(opened.raw, "hush");
    EXPECT_EQ(opened.cleaned, std::nullopt);
    EXPECT_THROW(Seal::openCapture(*personKey, org, "shared", "secret#fill", ciphertext), Seal::Unreadable);

    // Without the person key: nothing sent, no flag.
    created("later", "shared", "more");
    store->keepNote("later", TestSupport::keptNote("shared", Privacy::private_));
    personKey.reset();
    EXPECT_EQ(opsOf([&] { taken = fill("later"); }), Ops{});
    EXPECT_FALSE(taken);
    EXPECT_EQ(flags("later"), "AC--");
}

TEST_F(FillStep, ConflictAnswers) {
    // Private: the key goes, the note turns private and the sealed fill
    // follows at once, here without a person key to seal with.
    personKey.reset();
    created("pv", "pv", "x");
    server.control("capture/note", {{"note_id", "pv"}, {"private", true}});
    bool taken = true;
    EXPECT_EQ(opsOf([&] { taken = fill("pv"); }), Ops{"fill"});
    EXPECT_FALSE(taken);
    EXPECT_FALSE(store->transitKey("pv"));
    EXPECT_EQ(notes->privacy(record("pv")), Privacy::private_);
    EXPECT_EQ(flags("pv"), "AC--");

    // Rekey: only the key goes.
    created("rk", "rk", "x");
    server.control("capture/note", {{"note_id", "rk"}, {"rekey", true}});
    EXPECT_EQ(refusalOf([&] { fill("rk"); }), ServerNotes::Refused::server("fill", 409, "the transit key is gone"));
    EXPECT_FALSE(store->transitKey("rk"));
    EXPECT_EQ(notes->privacy(record("rk")), Privacy::standard);
    EXPECT_EQ(flags("rk"), "AC--");

    // A conflict that says neither: a refusal like any other; nothing forgotten.
    created("busy", "busy", "x");
    server.control("rules", {{"path", "api/watch/capture"},
                             {"method", "POST"},
                             {"action", "refuse"},
                             {"status", 409},
                             {"body", R"({"error": "the note is being merged"})"},
                             {"times", 1}});
    EXPECT_EQ(refusalOf([&] { fill("busy"); }), ServerNotes::Refused::server("fill", 409, "the note is being merged"));
    EXPECT_TRUE(store->transitKey("busy"));
    EXPECT_EQ(notes->privacy(record("busy")), Privacy::standard);
    EXPECT_EQ(flags("busy"), "AC--");
}

TEST_F(FillStep, RefusalsOfEitherFormAndAMissingKey) {
    const auto refuseNext = [&](int status) {
        server.control("rules", {{"path", "api/watch/capture"},
                                 {"method", "POST"},
                                 {"action", "refuse"},
                                 {"status", status},
                                 {"body", R"({"error": "no"})"},
                                 {"times", 1}});
    };
    created("std", "std", "x");
    refuseNext(401);
    EXPECT_THROW(fill("std"), ZorurAza::AuthError);
    EXPECT_EQ(flags("std"), "AC--");

    created("pv", "pv", "x");
    store->keepNote("pv", TestSupport::keptNote("pv", Privacy::private_));
    refuseNext(401);
    EXPECT_THROW(fill("pv"), ZorurAza::AuthError);
    // The sealed fill reads no conflict: a 409 is a refusal of "seal".
    refuseNext(409);
    EXPECT_EQ(refusalOf([&] { fill("pv"); }), ServerNotes::Refused::server("seal", 409, "no"));
    EXPECT_EQ(flags("pv"), "AC--");

    // A standard note without its transit key sends nothing.
    created("nokey", "nokey", "x");
    db->run("delete from transit_key where note_id = 'nokey'");
    const auto before = server.log().size();
    const auto refusal = refusalOf([&] { fill("nokey"); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind(), ServerNotes::Refused::Case::noTransitKey);
    EXPECT_EQ(server.log().substr(before).find("api/watch/capture"), std::string::npos);
}

}  // namespace
