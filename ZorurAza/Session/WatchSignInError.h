#pragma once

#include <exception>
#include <string>

namespace ZorurAza {

// A refused sign-in exchange at the main app's web service (the watch's
// sign-in and the main app's hand-off): it answered `status` with `body`.
class WatchSignInError : public std::exception {
public:
    enum class Case { refused };

    static WatchSignInError refused(int status, std::string body) { return {status, std::move(body)}; }

    Case kind() const { return Case::refused; }
    int status() const { return status_; }
    const std::string& body() const { return body_; }
    // "watch sign-in answered " + status + ": " + body
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const WatchSignInError& a, const WatchSignInError& b) {
        return a.status_ == b.status_ && a.body_ == b.body_;
    }

private:
    WatchSignInError(int status, std::string body)
        : status_(status),
          body_(std::move(body)),
          description_("watch sign-in answered " + std::to_string(status_) + ": " + body_) {}

    int status_;
    std::string body_;
    std::string description_;
};

}  // namespace ZorurAza
