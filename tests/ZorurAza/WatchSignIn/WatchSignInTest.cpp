/*
 * Covers the watch's sign-in from the first ask to a signed-in session. The watch keeps a verifier
 * in a file and sends out only the challenge derived from it. The phone's box holds that ask and
 * answers it with a vouch, after which redeem posts the verifier, fills the session and removes
 * the file. A redeem that comes before the vouch answers false and leaves the verifier for a later
 * try. Most tests script the server's answer, and the last one runs the whole exchange against a
 * server process.
 */
#include "ZorurAza/WatchSignIn/WatchSignIn.h"

#include "Platform/Defaults/MemoryDefaults.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "ZorurAza/Session/WatchSignInError.h"
#include "ZorurAza/WatchSignIn/PhoneVouchBox.h"
#include "standins/server/ServerProcess.h"
#include "tests/Support/FileContents.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using nlohmann::json;
using ZorurAza::PhoneVouchBox;
using ZorurAza::Session;
using ZorurAza::SignInMessage;
using ZorurAza::WatchSignIn;
using ZorurAza::WatchSignInError;

namespace {

// The mask drops the file type and keeps the nine permission bits. If stat fails, the failure is
// reported and the zeroed struct gives 0.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// The endpoint is port 1 on the loopback address, so a request made through this session would not
// leave the machine.
std::unique_ptr<Session> offlineSession(std::shared_ptr<ZorurAza::MemoryVault> vault) {
    return std::make_unique<Session>(
        std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{"http://127.0.0.1:1/", "anon"}), vault);
}

// A poster that answers what the test sets and records what it was sent.
struct ScriptedPoster {
    // redeem takes 404 to mean not vouched for yet, so an untouched poster acts like a server that
    // is still waiting.
    int status = 404;
    std::string body;
    std::vector<std::pair<std::string, json>> sent;

    // The function captures this and reads status and body at each call, so a test can change the
    // answer after the watch has been built. The struct has to outlive each WatchSignIn that uses
    // the function.
    WatchSignIn::Poster poster() {
        return [this](const std::string& url, const Platform::Bytes& bytes, std::stop_token) {
            // Parsing comes first, so a body that is not JSON throws here and is not recorded.
            sent.emplace_back(url, json::parse(Platform::toString(bytes)));
            return WatchSignIn::PostAnswer{status, Platform::toBytes(body)};
        };
    }
};

class WatchSignInTest : public ::testing::Test {
protected:
    // The order of these members matters: session is built from vault, and watch uses folder,
    // session and post. Being last, watch is built after them and destroyed before them.
    TestSupport::TemporaryFolder folder;
    std::shared_ptr<ZorurAza::MemoryVault> vault = std::make_shared<ZorurAza::MemoryVault>();
    std::unique_ptr<Session> session = offlineSession(vault);
    ScriptedPoster post;
    WatchSignIn watch{folder / "watch" / "signin", "https://notes.example", *session, post.poster()};
};

TEST_F(WatchSignInTest, TheVerifierStaysUntilRedeemedAndIsPrivate) {
    auto first = watch.challenge();
    // 43 characters is what 32 bytes take in base64 without padding: 256 bits at 6 bits each,
    // rounded up.
    EXPECT_EQ(first.size(), 43u);
    EXPECT_TRUE(WatchSignIn::isChallenge(first));
    EXPECT_EQ(watch.ask(), SignInMessage::ask(first));
    // Asking again must give the same challenge, or a vouch for the first one would no longer fit.
    EXPECT_EQ(watch.challenge(), first);

    auto verifier = TestSupport::readFile(watch.file());
    // The file holds the verifier itself, and the static challenge() derives the public half from
    // it.
    EXPECT_EQ(WatchSignIn::challenge(verifier), first);
    EXPECT_EQ(modeOf(watch.file()), 0600u);
    EXPECT_EQ(modeOf(watch.file().parent_path()), 0700u);
    EXPECT_EQ(watch.endpoint(), "https://notes.example/api/watch/sign-in");

    // A new object over the same folder (a restart) keeps it.
    WatchSignIn restarted{folder / "watch" / "signin", "https://notes.example/", *session, post.poster()};
    // The challenge is derived again from the stored verifier, so a vouch given before the restart
    // still counts.
    EXPECT_EQ(restarted.challenge(), first);
}

TEST_F(WatchSignInTest, AVerifierOfTheWrongFormIsReplaced) {
    // 42 characters are too few, "!" is not an allowed character, and 129 is one more than the 128
    // that are accepted below.
    for (std::string bad : {std::string(42, 'a'), std::string(43, 'a') + "!", std::string(129, 'a'), std::string()}) {
        TestSupport::writeFile(watch.file(), bad);
        auto challenge = watch.challenge();
        EXPECT_NE(challenge, WatchSignIn::challenge(bad));
        EXPECT_TRUE(WatchSignIn::isValidVerifier(TestSupport::readFile(watch.file())));
    }
    TestSupport::writeFile(watch.file(), std::string(128, '~'));
    EXPECT_EQ(watch.challenge(), WatchSignIn::challenge(std::string(128, '~')));
}

// Kind and challenge both have to match, so even an ask that carries our own challenge is not a
// vouch.
TEST_F(WatchSignInTest, OnlyTheVouchForOurChallengeIsOurs) {
    auto ours = watch.challenge();
    auto other = WatchSignIn::newPair().challenge;
    EXPECT_TRUE(watch.isOurs(SignInMessage::vouched(ours)));
    EXPECT_FALSE(watch.isOurs(SignInMessage::vouched(other)));
    EXPECT_FALSE(watch.isOurs(SignInMessage::ask(ours)));
    EXPECT_FALSE(watch.isOurs(SignInMessage::signedIn()));
}

TEST_F(WatchSignInTest, RedeemAnswersByStatus) {
    // challenge() runs first because it creates the file that is read next.
    auto verifier = [&] {
        watch.challenge();
        return TestSupport::readFile(watch.file());
    }();
    EXPECT_FALSE(watch.redeem());
    ASSERT_EQ(post.sent.size(), 1u);
    EXPECT_EQ(post.sent[0].first, "https://notes.example/api/watch/sign-in");
    EXPECT_EQ(post.sent[0].second, (json{{"verifier", verifier}}));
    EXPECT_EQ(TestSupport::readFile(watch.file()), verifier) << "404 keeps the verifier";

    post.status = 401;
    post.body = "denied";
    try {
        watch.redeem();
        FAIL() << "401 is refused";
    } catch (const WatchSignInError& error) {
        EXPECT_EQ(error, WatchSignInError::refused(401, "denied"));
        EXPECT_STREQ(error.what(), "watch sign-in answered 401: denied");
    }
    post.status = 500;
    post.body = "bad \xff bytes";
    try {
        watch.redeem();
        FAIL();
    } catch (const WatchSignInError& error) {
        // The lone 0xFF byte is not valid UTF-8 and is replaced by U+FFFD, which is EF BF BD in
        // UTF-8.
        EXPECT_EQ(error.body(), "bad \xEF\xBF\xBD bytes");
    }

    // A 200 that is no token answer throws and keeps the verifier.
    post.status = 200;
    post.body = "{}";
    EXPECT_ANY_THROW(watch.redeem());
    EXPECT_EQ(TestSupport::readFile(watch.file()), verifier);
    EXPECT_FALSE(session->isSignedIn());
}

TEST(SignInMessageTest, DictionariesBothWays) {
    auto challenge = WatchSignIn::newPair().challenge;
    for (const auto& message :
         {SignInMessage::ask(challenge), SignInMessage::vouched(challenge), SignInMessage::signedIn()}) {
        EXPECT_EQ(SignInMessage::from(json(message.dictionary())), message);
    }
    EXPECT_EQ(SignInMessage::signedIn().dictionary(), (std::map<std::string, std::string>{{"kind", "signin-done"}}));
    // A signed-in message needs no challenge, so a stray one of the wrong type is ignored.
    EXPECT_EQ(SignInMessage::from({{"kind", "signin-done"}, {"challenge", 5}}), SignInMessage::signedIn());

    // Dropping the first character leaves 42, one too few. Adding "=" brings the length back to 43
    // but with a character that is not allowed, so both length and alphabet are checked.
    for (const json& invalid : {
             json{{"kind", "signin-vouched"}, {"challenge", challenge.substr(1)}},
             json{{"kind", "signin-ask"}, {"challenge", challenge.substr(1) + "="}},
             json{{"kind", "signin-ask"}},
             json{{"kind", "signin-later"}, {"challenge", challenge}},
             json{{"kind", 1}},
         }) {
        EXPECT_EQ(SignInMessage::from(invalid), std::nullopt) << invalid;
    }
    // isSignIn looks only at the kind, so the unknown "signin-later" belongs to sign-in here
    // although from() rejects it.
    EXPECT_TRUE(SignInMessage::isSignIn({{"kind", "signin-later"}}));
    EXPECT_FALSE(SignInMessage::isSignIn({{"kind", "transcript"}}));
    EXPECT_FALSE(SignInMessage::isSignIn({{"kind", 3}}));
}

// The box keeps one pending ask, in the defaults. vouched answers only for that challenge and
// clears it in the same step, so asking a second time gives nullopt.
TEST(PhoneVouchBoxTest, OneAskIsVouchedForAtMostOnce) {
    Platform::MemoryDefaults defaults;
    PhoneVouchBox box(defaults);
    auto first = WatchSignIn::newPair().challenge;
    auto second = WatchSignIn::newPair().challenge;
    EXPECT_FALSE(box.receive({{"kind", "signin-ask"}, {"challenge", "short"}}));
    EXPECT_EQ(box.pending(), std::nullopt);

    EXPECT_TRUE(box.receive(json(SignInMessage::ask(first).dictionary())));
    EXPECT_TRUE(box.receive(json(SignInMessage::ask(second).dictionary())));
    EXPECT_EQ(box.pending(), second) << "a new ask replaces the pending one";
    EXPECT_EQ(defaults.string("notes.watch.signin.ask"), second);
    EXPECT_FALSE(box.receive(json(SignInMessage::vouched(first).dictionary())));
    EXPECT_EQ(box.pending(), second);

    // A challenge that has been replaced gets no vouch, and trying it leaves the pending one in
    // place.
    EXPECT_EQ(box.vouched(first), std::nullopt);
    EXPECT_EQ(box.vouched(second), SignInMessage::vouched(second));
    EXPECT_EQ(box.vouched(second), std::nullopt);
    EXPECT_EQ(box.pending(), std::nullopt);

    box.receive(json(SignInMessage::ask(first).dictionary()));
    // The false does not mean that nothing happened: the signed-in message clears the pending ask.
    EXPECT_FALSE(box.receive(json(SignInMessage::signedIn().dictionary())));
    EXPECT_EQ(box.pending(), std::nullopt);
}

TEST(WatchSignInEndToEndTest, AskVouchRedeem) {
    standins::ServerProcess server;
    TestSupport::TemporaryFolder folder;
    auto vault = std::make_shared<ZorurAza::MemoryVault>();
    Session session(std::make_shared<ZorurAza::SupabaseHTTP>(ZorurAza::Endpoint{server.baseURL(), server.anonKey()}),
                    vault);
    WatchSignIn watch(folder / "watch", server.baseURL(), session);
    Platform::MemoryDefaults phoneDefaults;
    PhoneVouchBox phone(phoneDefaults);

    // The watch asks; the phone holds the ask until the person approves.
    auto ask = watch.ask();
    EXPECT_TRUE(phone.receive(json(ask.dictionary())));
    // The early try keeps the verifier, so the vouch below still fits the challenge.
    EXPECT_FALSE(watch.redeem()) << "not vouched for yet";

    auto vouch = phone.vouched(*phone.pending());
    ASSERT_TRUE(vouch);
    EXPECT_TRUE(watch.isOurs(*SignInMessage::from(json(vouch->dictionary()))));
    // Tells the server which challenge is vouched for and for which account. Without this step the
    // next redeem would answer false like the first.
    server.control("watch-vouch", {{"challenge", vouch->challenge()}, {"email", "watch@example.com"}});

    EXPECT_TRUE(watch.redeem());
    EXPECT_TRUE(session.isSignedIn());
    EXPECT_EQ(session.tokens()->email, "watch@example.com");
    EXPECT_EQ(vault->load(), session.tokens());
    EXPECT_FALSE(std::filesystem::exists(watch.file())) << "the verifier is spent";

    phone.receive(json(SignInMessage::signedIn().dictionary()));
    EXPECT_EQ(phone.pending(), std::nullopt);
    // A later ask starts over, and the spent vouch redeems nothing.
    EXPECT_NE(watch.challenge(), ask.challenge());
    EXPECT_FALSE(watch.redeem());
}

}  // namespace
