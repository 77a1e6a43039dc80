/*
 * Carries a failed sign-in state as an exception that callers tell apart by `kind()`. The
 * constructor is private, so new errors come from the three factories, which keep the fields
 * consistent with the kind: only a rejection has a subject, status and body. The message is built
 * once, at construction.
 */
#pragma once

#include <exception>
#include <string>

namespace ZorurAza {

// A refused sign-in or profile call (`subject` names the call: "otp",
// "verify", "apple", "pkce", "refresh", "member", "user"), nobody signed in,
// or an account that owns no organisation.
class AuthError : public std::exception {
public:
    enum class Case { rejected, signedOut, noOrg };

    static AuthError rejected(std::string subject, int status, std::string body) {
        return {Case::rejected, std::move(subject), status, std::move(body)};
    }
    static AuthError signedOut() { return {Case::signedOut, {}, 0, {}}; }
    static AuthError noOrg() { return {Case::noOrg, {}, 0, {}}; }

    Case kind() const { return kind_; }
    const std::string& subject() const { return subject_; }
    int status() const { return status_; }
    const std::string& body() const { return body_; }
    // The pointer is into this object's own string, so it must not be used after the error is
    // gone.
    const char* what() const noexcept override { return description_.c_str(); }

    // The description is left out because it follows from the four compared fields.
    friend bool operator==(const AuthError& a, const AuthError& b) {
        return a.kind_ == b.kind_ && a.subject_ == b.subject_ && a.status_ == b.status_ && a.body_ == b.body_;
    }

private:
    AuthError(Case kind, std::string subject, int status, std::string body)
        : kind_(kind), subject_(std::move(subject)), status_(status), body_(std::move(body)) {
        switch (kind_) {
            case Case::rejected:
                // For example, subject "otp", status 429 and body "slow down" give "otp answered
                // 429: slow down".
                description_ = subject_ + " answered " + std::to_string(status_) + ": " + body_;
                break;
            case Case::signedOut:
                description_ = "not signed in";
                break;
            case Case::noOrg:
                description_ = "the account belongs to no org";
                break;
        }
    }

    Case kind_;
    std::string subject_;
    int status_;
    std::string body_;
    std::string description_;
};

}  // namespace ZorurAza
