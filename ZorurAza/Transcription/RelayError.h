#pragma once

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace ZorurAza {

// The phone relay's failure to get a transcript from the phone.
class RelayError : public std::exception {
public:
    enum class Kind { noAnswer, phone, notNear, unexpected };

    // The phone did not answer within the seconds waited.
    static RelayError noAnswer(double seconds) { return RelayError(Kind::noAnswer, seconds, {}); }
    // The phone sent back its own failure reason.
    static RelayError phone(std::string reason) { return RelayError(Kind::phone, 0, std::move(reason)); }
    static RelayError notNear() { return RelayError(Kind::notNear, 0, {}); }
    static RelayError unexpected() { return RelayError(Kind::unexpected, 0, {}); }

    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const RelayError& other) const {
        return kind == other.kind && seconds == other.seconds && reason == other.reason;
    }

    Kind kind;
    double seconds;      // noAnswer only
    std::string reason;  // phone only

private:
    RelayError(Kind kind, double seconds, std::string reason)
        : kind(kind), seconds(seconds), reason(std::move(reason)), description_(describe()) {}

    std::string describe() const {
        switch (kind) {
            case Kind::noAnswer: {
                // The whole seconds, the fraction cut off.
                double whole = std::trunc(seconds) + 0.0;  // no "-0"
                char number[400];
                std::snprintf(number, sizeof number, "%.0f", whole);
                return "the iPhone did not answer within " + std::string(number) + " s";
            }
            case Kind::phone:
                return "the iPhone could not transcribe it: " + reason;
            case Kind::notNear:
                return "no iPhone near";
            case Kind::unexpected:
                return "the iPhone answered something else";
        }
        return {};
    }

    std::string description_;
};

}  // namespace ZorurAza
