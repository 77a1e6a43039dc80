/*
 * Checks how tokens are read from server answers, converted to their stored form and kept by the
 * file and keychain vaults. A server answer of the wrong shape throws WireError, while unreadable
 * stored data gives nullopt, so a damaged store looks like nobody signed in. Expiry times need the
 * most care: answers count seconds from now, the stored form counts seconds from 2001 as a double,
 * and both must fit the system clock.
 */
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/Network/HTTPResponse.h"
#include "ZorurAza/Network/WireError.h"
#include "ZorurAza/Session/FileVault.h"
#include "ZorurAza/Session/KeychainVault.h"
#include "ZorurAza/Session/MemoryVault.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using ZorurAza::HTTPResponse;
using ZorurAza::Tokens;

Tokens sample(std::optional<std::string> email = "a@example.com") {
    // The time has odd microseconds, so a round trip that lost precision would show.
    return {"access-1", "refresh-1", Tokens::Time(std::chrono::microseconds(1'700'000'000'123'456)), "user-1",
            std::move(email)};
}

TEST(Tokens, StoredFormReadsBackEqual) {
    for (const auto& tokens : {sample(), sample(std::nullopt)}) {
        // The expiry is stored as a double near 721,692,800 seconds, where neighbouring values lie
        // about 0.12 microseconds apart. That is fine enough to give back the exact microsecond.
        EXPECT_EQ(Tokens::fromStoredBytes(tokens.storedBytes()), tokens);
    }
    EXPECT_FALSE(sample(std::nullopt).stored().contains("email"));
    // Seconds since 2001-01-01.
    EXPECT_DOUBLE_EQ(sample().stored()["expiresAt"].get<double>(), 1'700'000'000.123456 - 978'307'200);
}

TEST(Tokens, StoredFormReadingRules) {
    auto base = sample().stored();
    // Both helpers change a fresh copy, so each case differs from a good form in a single key.
    auto with = [&](const char* key, nlohmann::json value) {
        auto form = base;
        form[key] = std::move(value);
        return form;
    };
    auto without = [&](const char* key) {
        auto form = base;
        form.erase(key);
        return form;
    };
    EXPECT_EQ(Tokens::fromStored(with("email", nullptr)), sample(std::nullopt));
    EXPECT_EQ(Tokens::fromStored(with("extra", 1)), sample());
    // Email may be absent or null, but one of the wrong type spoils the whole form. The other four
    // keys are required.
    for (const auto& bad : {without("access"), without("refresh"), without("expiresAt"), without("userID"),
                            with("expiresAt", "soon"), with("email", 3), nlohmann::json::array()}) {
        EXPECT_EQ(Tokens::fromStored(bad), std::nullopt) << bad.dump();
    }
    EXPECT_EQ(Tokens::fromStoredBytes(Platform::toBytes("not json")), std::nullopt);
}

TEST(Tokens, ReadsTokenAnswers) {
    auto now = std::chrono::system_clock::now();
    auto answer = [](int status, const std::string& body) { return HTTPResponse{status, Platform::toBytes(body)}; };

    auto full = Tokens::fromAnswer(
        answer(200, R"({"access_token":"a","refresh_token":"r","expires_in":90.5,"user":{"id":"u","email":"e@x"}})"),
        now);
    EXPECT_EQ(full.access, "a");
    EXPECT_EQ(full.refresh, "r");
    EXPECT_EQ(full.userID, "u");
    EXPECT_EQ(full.email, "e@x");
    // The 90.5 seconds keep their fraction and become 90500 ms. The microsecond of tolerance
    // covers rounding, since now can be finer than the expiry.
    EXPECT_LE(std::chrono::abs(full.expiresAt - (now + 90500ms)), 1us);

    // An expires_in that is not a number falls back to 3600 seconds, as a missing one does, and an
    // email that is not a string is dropped. Neither stops the sign-in.
    auto plain = Tokens::fromAnswer(
        answer(200, R"({"access_token":"a","refresh_token":"r","expires_in":"x","user":{"id":"u","email":7}})"), now);
    EXPECT_LE(std::chrono::abs(plain.expiresAt - (now + 3600s)), 1us);
    EXPECT_EQ(plain.email, std::nullopt);
    auto unsaid = Tokens::fromAnswer(answer(200, R"({"access_token":"a","refresh_token":"r","user":{"id":"u"}})"), now);
    EXPECT_LE(std::chrono::abs(unsaid.expiresAt - (now + 3600s)), 1us);

    for (const char* bad : {R"({"refresh_token":"r","user":{"id":"u"}})", R"({"access_token":"a","user":{"id":"u"}})",
                            R"({"access_token":"a","refresh_token":"r","user":{}})",
                            R"({"access_token":"a","refresh_token":"r","user":{"id":5}})",
                            R"({"access_token":"a","refresh_token":"r"})", "[]", "",
                            // Cut short: the parser's message would quote the token.
                            R"({"access_token":"secret-token-text)"}) {
        try {
            Tokens::fromAnswer(answer(200, bad), now);
            ADD_FAILURE() << "read " << bad;
        } catch (const ZorurAza::WireError& error) {
            EXPECT_STREQ(error.what(), "unexpected shape: auth token response") << bad;
        }
    }
}

TEST(Tokens, ExpiriesOnlyWithinWhatTheClockCanHold) {
    // The system clock counts nanoseconds from 1970: about 1677 to 2262.
    auto now = std::chrono::system_clock::now();
    auto answerExpiringIn = [](double seconds) {
        nlohmann::json body{
            {"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", seconds}, {"user", {{"id", "u"}}}};
        return HTTPResponse{200, Platform::toBytes(body.dump())};
    };
    EXPECT_NO_THROW(Tokens::fromAnswer(answerExpiringIn(5e9), now));  // about 2184
    EXPECT_NO_THROW(Tokens::fromAnswer(answerExpiringIn(-1e9), now));
    // 1e10 seconds is about 317 years ahead and -1.2e10 about 380 years back, both outside the
    // clock. 1e12 still fits 64 bits as microseconds but not as nanoseconds, and 1e13 fits as
    // neither, so the range must be checked before converting.
    for (double beyond : {1e10, -1.2e10, 1e12, 1e13, 1e300}) {
        EXPECT_THROW(Tokens::fromAnswer(answerExpiringIn(beyond), now), ZorurAza::WireError) << beyond;
    }

    // Stored: seconds since 2001.
    auto storedAt = [](double seconds) {
        auto form = sample().stored();
        form["expiresAt"] = seconds;
        return Tokens::fromStored(form);
    };
    EXPECT_NE(storedAt(8e9), std::nullopt);   // about 2254
    EXPECT_NE(storedAt(-9e9), std::nullopt);  // about 1715
    // Counted from 2001, 9e9 seconds reaches about 2286 and -1.1e10 about 1652. Stored times out
    // of range give nullopt, where an answer would throw.
    for (double beyond : {9e9, -1.1e10, 9.5e12, 1e13, 1e19}) {
        EXPECT_EQ(storedAt(beyond), std::nullopt) << beyond;
    }
}

class FileVaultTest : public testing::Test {
protected:
    TestSupport::TemporaryFolder temporary{"tavo-vault"};
    // Refers to the path of temporary, which must therefore be declared first.
    const std::filesystem::path& folder = temporary.path();
};

TEST_F(FileVaultTest, KeepsTokensInAPrivateFile) {
    // The inner folder does not exist yet, so save has to create it.
    ZorurAza::FileVault vault(folder / "inner" / "session.json");
    EXPECT_EQ(vault.load(), std::nullopt);
    vault.clear();  // nothing stored: fine

    vault.save(sample());
    EXPECT_EQ(vault.load(), sample());
    struct stat file {};
    struct stat inner {};
    ASSERT_EQ(::stat(vault.url().c_str(), &file), 0);
    ASSERT_EQ(::stat((folder / "inner").c_str(), &inner), 0);
    // The mask leaves only the permission bits: owner read and write for the file, plus search for
    // the folder, and nothing for group or others.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(inner.st_mode & 0777, 0700u);

    vault.save(sample(std::nullopt));
    EXPECT_EQ(vault.load(), sample(std::nullopt));
    vault.clear();
    EXPECT_EQ(vault.load(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(vault.url()));
}

TEST_F(FileVaultTest, UnreadableContentReadsAsNone) {
    // This parses as JSON, but access is a number and the other keys are missing.
    std::ofstream(folder / "session.json") << "{\"access\":1}";
    EXPECT_EQ(ZorurAza::FileVault(folder / "session.json").load(), std::nullopt);
    // A save that cannot write must throw, unlike a load, or the caller would believe the tokens
    // were kept.
    EXPECT_THROW(ZorurAza::FileVault("/proc/no-such/session.json").save(sample()), std::exception);
}

TEST(KeychainVault, KeepsTokensInTheSessionItem) {
    auto keychain = std::make_shared<Platform::MemoryKeychain>();
    ZorurAza::KeychainVault vault("com.quillmere.notes.helper.session", keychain);
    Platform::KeychainQuery item{"com.quillmere.notes.helper.session", "session", std::nullopt};

    // An item that exists but cannot be read counts as none, and the next save replaces it, so the
    // keychain still holds one item.
    keychain->write(item, {Platform::toBytes("not the stored form"), std::nullopt});
    EXPECT_EQ(vault.load(), std::nullopt);
    vault.save(sample());
    EXPECT_EQ(vault.load(), sample());
    EXPECT_EQ(keychain->size(), 1u);
    EXPECT_EQ(keychain->read(item)->comment, "tavo helper: session");  // its name in the person's keyring

    // A keychain that fails: reads as none, the save throws, the old item stays.
    keychain->failWith(Platform::KeychainError::failure(5, "broken"));
    EXPECT_EQ(vault.load(), std::nullopt);
    EXPECT_THROW(vault.save(sample(std::nullopt)), Platform::KeychainError);
    // While the keychain fails, clear returns normally but removes nothing, so the old tokens are
    // found again once it works.
    vault.clear();
    keychain->failWith(std::nullopt);
    EXPECT_EQ(vault.load(), sample());

    vault.clear();
    EXPECT_EQ(keychain->read(item), std::nullopt);
}

}  // namespace
