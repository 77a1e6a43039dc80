/*
 * Checks what the model is made of, given its info values, the defaults, the tokens kept in the
 * keychain and the store on disk, and what it leaves alone until somebody acts. The first test
 * calls the two address readers directly; the others go through ModelFixture and its makeModel.
 * Whatever a test puts in place before makeModel is what the model meets while it is made, so that
 * order matters. The sign-in and organisation tests work against the fixture's server.
 */
#include "ModelFixture.h"

#include "ZorurAza/Session/AuthError.h"
#include "ZorurAza/Session/KeychainVault.h"
#include "ZorurAza/Session/Tokens.h"
#include "tavo_helper/Model/InfoAddresses.h"

#include <sys/stat.h>

#include <fstream>

using namespace TestSupport;

namespace tavo_helper {
namespace {

TEST(InfoAddresses, ReadingRules) {
    const Json good{{"NotesSupabaseURL", "https://notes.example"}, {"NotesAnonKey", "anon"}};
    EXPECT_EQ(endpointFromInfo(good)->url, "https://notes.example/");
    // A missing slash is added and a present one is not doubled, so both spellings give the same
    // url.
    Json slashed = good;
    slashed["NotesSupabaseURL"] = "https://notes.example/";
    EXPECT_EQ(endpointFromInfo(slashed)->url, "https://notes.example/");
    EXPECT_EQ(endpointFromInfo(good)->anonKey, "anon");

    for (const Json& bad : {Json::object(), Json{{"NotesSupabaseURL", "https://notes.example"}, {"NotesAnonKey", ""}},
                            Json{{"NotesSupabaseURL", "https://notes.example"}, {"NotesAnonKey", 5}},
                            Json{{"NotesSupabaseURL", 1}, {"NotesAnonKey", "anon"}},
                            Json{{"NotesSupabaseURL", ""}, {"NotesAnonKey", "anon"}},
                            Json{{"NotesSupabaseURL", "notes.example"}, {"NotesAnonKey", "anon"}},
                            Json{{"NotesSupabaseURL", "https:///"}, {"NotesAnonKey", "anon"}},
                            Json{{"NotesSupabaseURL", "https://notes example"}, {"NotesAnonKey", "anon"}}})
        EXPECT_EQ(endpointFromInfo(bad), std::nullopt) << bad;

    EXPECT_EQ(appAddressFromInfo(Json{{"NotesAppURL", "https://app.example/x"}}), "https://app.example/x");
    EXPECT_EQ(appAddressFromInfo(Json{{"NotesAppURL", "https://app.example"}}), "https://app.example");
    for (const Json& bad : {Json::object(), Json{{"NotesAppURL", 3}}, Json{{"NotesAppURL", ""}},
                            Json{{"NotesAppURL", "no address"}}, Json{{"NotesAppURL", "/relative"}}})
        EXPECT_EQ(appAddressFromInfo(bad), std::nullopt) << bad;
}

TEST_F(ModelFixture, MakingStartsNothing) {
    // With no stored value, the runsJobs check below can only see the model's own fallback.
    defaults->remove("runsJobs");
    makeModel(serverInfo(true));
    EXPECT_EQ(model->core->process(), nullptr);
    EXPECT_EQ(model->runningTasks(), 0u);
    EXPECT_EQ(executor.pendingTimers(), 0u);
    // A return of 0 means that making the model queued no work either, which the timer and task
    // counts alone would not show.
    EXPECT_EQ(executor.runReady(), 0u);
    EXPECT_EQ(model->signIn.get(), HelperModel::SignIn::signedOut());
    EXPECT_EQ(model->problem.get(), std::nullopt);
    EXPECT_TRUE(model->session && model->http && model->handoff);
    EXPECT_TRUE(model->chain.legs.empty());
    EXPECT_TRUE(model->runsJobs.get()) << "jobs are on unless turned off";

    // The store is private to the person.
    struct stat status {};
    // st_mode also carries the file type, so the mask 0777 leaves only the permission bits. The
    // folder needs 0700 rather than 0600, because a directory without the execute bit cannot be
    // entered.
    ASSERT_EQ(stat((folder / "Notes Helper" / "store.sqlite").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600);
    ASSERT_EQ(stat((folder / "Notes Helper").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700);
    EXPECT_EQ(model->captures->audioDir(), folder / "Notes Helper" / "Audio");
}

TEST_F(ModelFixture, ABuildWithoutAStoreAddressRunsWithoutSessionAndSaysSo) {
    // The address is good here; the empty key alone leaves the model without session, http and
    // handoff. The condition below is false only when all three are null.
    makeModel(Json{{"NotesSupabaseURL", "https://notes.example"}, {"NotesAnonKey", ""}});
    EXPECT_FALSE(model->session || model->http || model->handoff);
    EXPECT_EQ(
        model->problem.get(),
        "this build has no store address. run cmake with -DTAVO_SUPABASE_URL and -DTAVO_ANON_KEY and build again.");

    // Every way in does nothing.
    run(model->sendCode("a@example.com"));
    run(model->verifyCode("123456"));
    run(model->signInWithApple());
    EXPECT_FALSE(run(model->checkHandoff()));
    model->startFollowing();
    run(model->updateNotes(HelperModel::Press::pressed));
    EXPECT_FALSE(model->following);
    EXPECT_EQ(model->signIn.get(), HelperModel::SignIn::signedOut());
    EXPECT_EQ(model->core->process(), nullptr);
    // This one cannot quietly do nothing, since it has to return an id, so it throws.
    EXPECT_THROW(run(model->organisationID()), ZorurAza::AuthError);
}

TEST_F(ModelFixture, TokensKeptFromAnEarlierRunStartSignedIn) {
    for (std::optional<std::string> email :
         {std::optional<std::string>("kept@example.com"), std::optional<std::string>()}) {
        // The tokens go in under the model's own service name and into the keychain it is given,
        // and before makeModel, because the signed-in state is checked straight after making.
        ZorurAza::KeychainVault vault(HelperModel::sessionService, keychain);
        ZorurAza::Tokens tokens{"access", "refresh", {}, "person-1", email};
        vault.save(tokens);
        makeModel(Json{{"NotesSupabaseURL", "http://127.0.0.1:9/"}, {"NotesAnonKey", "anon"}});
        // The executor has not run yet, so this state comes from the kept tokens and not from a
        // server's answer. Tokens without an email still count as signed in, with an empty string
        // in its place.
        EXPECT_EQ(model->signIn.get(), HelperModel::SignIn::signedIn(email.value_or("")));
        EXPECT_FALSE(model->handoff) << "no main-app address";
        // Being signed in is not enough to follow: without a handoff, following stays unset.
        model->startFollowing();
        EXPECT_FALSE(model->following);
    }
}

TEST_F(ModelFixture, AStoreThatCannotOpenIsAFailureThatSaysSo) {
    std::filesystem::create_directories(folder / "Notes Helper");
    // SQLite refuses a file whose first bytes are not its header. The stream is a temporary, so
    // the bytes are flushed and the file closed before the model opens it.
    std::ofstream(folder / "Notes Helper" / "store.sqlite") << std::string(4096, 'x');
    try {
        makeModel(Json::object());
        ADD_FAILURE() << "the model was made";
    } catch (const HelperModel::StoreCannotOpen& failure) {
        EXPECT_TRUE(std::string(failure.what()).starts_with("the capture store cannot open: ")) << failure.what();
    }
}

TEST_F(ModelFixture, TheOrganisationIsAskedOncePerPerson) {
    makeModel(serverInfo());
    signInByCode("org@example.com");
    // Counts the member requests in the server's log; searching on from at + 1 keeps it from
    // finding the same match again.
    auto asked = [&] {
        auto log = server().log();
        std::size_t count = 0;
        for (auto at = log.find("/rest/v1/member"); at != std::string::npos; at = log.find("/rest/v1/member", at + 1))
            ++count;
        return count;
    };
    const auto first = run(model->organisationID());
    // Counted after the first call, so only a request made by the second call could change the
    // number.
    const auto before = asked();
    EXPECT_EQ(run(model->organisationID()), first);
    EXPECT_EQ(asked(), before) << "the cached id answers";
    // The person's id is part of the key, so the next person to sign in is not given this
    // organisation.
    EXPECT_EQ(defaults->string("org" + model->session->tokens()->userID), first);

    model->signOut();
    // The tasks are let run out first, so that nothing of the first person's overlaps the second
    // sign-in.
    executor.runUntil([&] { return model->runningTasks() == 0; });
    signInByCode("other@example.com");
    const auto second = run(model->organisationID());
    EXPECT_NE(second, first);
    EXPECT_EQ(defaults->string("org" + model->session->tokens()->userID), second);
}

}  // namespace
}  // namespace tavo_helper
