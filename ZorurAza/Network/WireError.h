#pragma once

#include <exception>
#include <string>

namespace ZorurAza {

// A server call's failure after an answer came: `shape`, the answer (or a
// request) lacked the form the caller needs; `http`, the server refused.
// `subject` names the thing or the call.
class WireError : public std::exception {
public:
    enum class Case { shape, http };

    static WireError shape(std::string subject);
    static WireError http(std::string subject, int status, std::string body);

    Case kind() const { return kind_; }
    const std::string& subject() const { return subject_; }
    int status() const { return status_; }
    const std::string& body() const { return body_; }
    // "unexpected shape: " + subject, or subject + " answered " + status + ": " + body.
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const WireError& a, const WireError& b) {
        return a.kind_ == b.kind_ && a.subject_ == b.subject_ && a.status_ == b.status_ && a.body_ == b.body_;
    }

private:
    WireError(Case kind, std::string subject, int status, std::string body);

    Case kind_;
    std::string subject_;
    int status_;
    std::string body_;
    std::string description_;
};

}  // namespace ZorurAza
