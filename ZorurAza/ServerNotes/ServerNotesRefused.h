/*
 * Carries the reason a server step stopped as an exception that callers can sort by kind. New
 * values come from the four static factories, because the constructor is private. It builds the
 * what() text once, so a later read only hands out a pointer, good for as long as the object
 * lives.
 */
#pragma once

#include <exception>
#include <string>

namespace ZorurAza {

// The error of the server steps (ServerNotes::Refused): a refusal by the
// server, or a step that cannot go on yet.
class ServerNotesRefused : public std::exception {
public:
    // Only server carries an operation, a status and a message; the three others hold empty
    // strings and status 0.
    enum class Case { server, noApp, privateKeyUnavailable, noTransitKey };

    static ServerNotesRefused server(std::string op, int status, std::string message) {
        return {Case::server, std::move(op), status, std::move(message)};
    }
    static ServerNotesRefused noApp() { return {Case::noApp, {}, 0, {}}; }
    static ServerNotesRefused privateKeyUnavailable() { return {Case::privateKeyUnavailable, {}, 0, {}}; }
    static ServerNotesRefused noTransitKey() { return {Case::noTransitKey, {}, 0, {}}; }

    Case kind() const { return kind_; }
    const std::string& op() const { return op_; }
    int status() const { return status_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // description_ is left out because it follows wholly from the four fields compared.
    friend bool operator==(const ServerNotesRefused& a, const ServerNotesRefused& b) {
        return a.kind_ == b.kind_ && a.op_ == b.op_ && a.status_ == b.status_ && a.message_ == b.message_;
    }

private:
    ServerNotesRefused(Case kind, std::string op, int status, std::string message)
        : kind_(kind), op_(std::move(op)), status_(status), message_(std::move(message)) {
        switch (kind_) {
            case Case::server:
                // With op "create", status 409 and message "the note is private" this reads
                // "create: server 409: the note is private".
                description_ = op_ + ": server " + std::to_string(status_) + ": " + message_;
                break;
            case Case::noApp:
                description_ = "this build names no web origin";
                break;
            case Case::privateKeyUnavailable:
                description_ = "this private capture stays on the Watch until its key is held";
                break;
            case Case::noTransitKey:
                description_ = "this capture stays on the Watch until the server issues its note's transit key";
                break;
        }
    }

    Case kind_;
    std::string op_;
    int status_;
    std::string message_;
    std::string description_;
};

}  // namespace ZorurAza
