#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

// The person's own login password, checked through PAM as a screen locker
// does: an ordinary process may check the password of the account it runs
// as. Where PAM cannot check here (a build without it, a service PAM does
// not know, an account without a name) the check is unavailable and says why.
// A refusal says why too where the account has no password that could ever
// match (locked, or empty), as far as this process may read the account.
class PasswordCheck {
public:
    enum class Outcome { confirmed, refused, unavailable };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        // Why, when unavailable; when refused, why no password can match
        // (the account has no usable one), or empty for a wrong password.
        std::string reason;
    };
    struct Options {
        // The stack that screen lockers' own services include.
        std::string service = "login";
        // A folder of PAM configurations to use instead of the system's.
        std::optional<std::filesystem::path> configFolder;
        // Empty: the account this process runs as.
        std::string user;
        // A file of shadow entries to read the account's password state from
        // instead of the system's. With a configuration folder and no such
        // file none is read: the system's entries say nothing of what a
        // private configuration checks.
        std::optional<std::filesystem::path> shadowFile{};
    };

    // What a refusal says when the account has no password that can match.
    static constexpr const char* noUsablePassword =
        "this account has no password that can be checked (it is locked, or it has none), so a password cannot show "
        "it is you here. use a recovery phrase instead.";

    PasswordCheck() : PasswordCheck(Options{}) {}
    explicit PasswordCheck(Options options);

    // Why no password can be checked here, or none. Reads the configuration
    // and loads PAM's modules: call it off the main thread.
    std::optional<std::string> unavailable() const;
    // Checks `password` for the account. Blocking, and a refusal may be held
    // back for seconds on purpose: call it off the main thread.
    Result check(const std::string& password) const;

private:
    Options options_;
};

}  // namespace Platform
