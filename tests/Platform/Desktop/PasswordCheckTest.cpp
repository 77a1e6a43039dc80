#include "Platform/Desktop/DeviceOwner.h"
#include "Platform/Desktop/PasswordCheck.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using Platform::PasswordCheck;
using Outcome = PasswordCheck::Outcome;

// PAM services of its own, in a private configuration folder: the system's
// are never read. "exec" hands the typed password to a program that knows
// the right one, so it shows what reaches the modules.
struct PasswordCheckTest : testing::Test {
    TestSupport::TemporaryFolder folder{"pam-test"};

    void SetUp() override {
        const auto checker = folder / "right-password";
        std::ofstream(checker) << "#!/bin/sh\n[ \"$(tr -d '\\000')\" = 'correct horse' ]\n";
        std::filesystem::permissions(checker, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(folder / "pam");
        std::ofstream(folder / "pam" / "permit") << "auth required pam_permit.so\n";
        std::ofstream(folder / "pam" / "deny") << "auth required pam_deny.so\n";
        // Failures that are no refusal: a module's own error, and a module
        // that is not there to load.
        std::ofstream(folder / "pam" / "system-error") << "auth required pam_debug.so auth=system_err\n";
        std::ofstream(folder / "pam" / "missing-module") << "auth required pam_tavo_not_installed.so\n";
        // The program's answer decides: success skips the refusal.
        std::ofstream(folder / "pam" / "exec")
            << "auth [success=1 default=ignore] pam_exec.so expose_authtok quiet " << checker.string() << "\n"
            << "auth requisite pam_deny.so\n"
            << "auth required pam_permit.so\n";
    }

    PasswordCheck check(const std::string& service) const { return PasswordCheck({service, folder / "pam", ""}); }
};

TEST_F(PasswordCheckTest, ThePasswordReachesTheModulesAndTheirAnswerDecides) {
    struct Case {
        const char* service;
        std::string password;
        Outcome outcome;
    };
    const Case cases[] = {
        {"permit", "anything", Outcome::confirmed},
        {"deny", "correct horse", Outcome::refused},
        {"exec", "correct horse", Outcome::confirmed},
        {"exec", "correct horse ", Outcome::refused},
        {"exec", "", Outcome::refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " '" + c.password + "'");
        EXPECT_EQ(check(c.service).unavailable(), std::nullopt);
        const auto result = check(c.service).check(c.password);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.reason, "");
    }
}

TEST_F(PasswordCheckTest, AServicePamDoesNotKnowIsUnavailableAndSaysWhy) {
    // No such service and no "other" to fall back on.
    const auto missing = check("tavo-helper-missing");
    const auto reason = missing.unavailable();
    ASSERT_TRUE(reason.has_value());
    EXPECT_NE(reason->find("tavo-helper-missing"), std::string::npos) << *reason;
    const auto result = missing.check("correct horse");
    EXPECT_EQ(result.outcome, Outcome::unavailable);
    EXPECT_EQ(result.reason, *reason);

    // The same service answers once a fallback exists.
    std::ofstream(folder / "pam" / "other") << "auth required pam_deny.so\n";
    EXPECT_EQ(missing.unavailable(), std::nullopt);
    EXPECT_EQ(missing.check("correct horse").outcome, Outcome::refused);
}

TEST_F(PasswordCheckTest, AFailureThatIsNoRefusalIsNeverAYes) {
    for (const char* service : {"system-error", "missing-module"}) {
        SCOPED_TRACE(service);
        const auto result = check(service).check("correct horse");
        EXPECT_NE(result.outcome, Outcome::confirmed);
    }
    // A module's own error says that the check did not work, not that the
    // password was wrong.
    const auto result = check("system-error").check("correct horse");
    EXPECT_EQ(result.outcome, Outcome::unavailable);
    EXPECT_TRUE(result.reason.starts_with("the password check did not work here (")) << result.reason;
}

TEST_F(PasswordCheckTest, ARefusalSaysWhyWhereTheAccountHasNoPasswordThatCanMatch) {
    struct Case {
        const char* field;  // the account's password field
        bool usable;
    };
    const Case cases[] = {
        {"!$6$salt$hash", false},  // locked
        {"!", false},
        {"*", false},  // never set
        {"", false},   // empty
        {"$6$salt$hash", true},
    };
    for (const auto& [field, usable] : cases) {
        SCOPED_TRACE(std::string("'") + field + "'");
        std::ofstream(folder / "shadow") << "other:$6$x$y:19000:0:99999:7:::\n"
                                         << "ada:" << field << ":19000:0:99999:7:::\n";
        PasswordCheck::Options options{"deny", folder / "pam", "ada", folder / "shadow"};
        const auto refused = PasswordCheck(options).check("correct horse");
        EXPECT_EQ(refused.outcome, Outcome::refused);
        EXPECT_EQ(refused.reason, usable ? "" : PasswordCheck::noUsablePassword);
        // The state is read only after a refusal: it proves nothing alone.
        options.service = "permit";
        EXPECT_EQ(PasswordCheck(options).check("correct horse").reason, "");
    }
    // An account the entries do not hold, or entries that cannot be read:
    // just a wrong password.
    for (const auto& shadow : {folder / "shadow", folder / "no-such-file"}) {
        const auto refused = PasswordCheck({"deny", folder / "pam", "grace", shadow}).check("correct horse");
        EXPECT_EQ(refused.outcome, Outcome::refused);
        EXPECT_EQ(refused.reason, "");
    }
}

TEST(DeviceOwner, WithoutAWindowToAskInTheAnswerIsNo) { EXPECT_FALSE(Platform::confirmDeviceOwner()); }

}  // namespace
