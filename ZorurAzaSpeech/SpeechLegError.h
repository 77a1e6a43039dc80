#pragma once

#include <exception>
#include <string>
#include <utility>

namespace ZorurAzaSpeech {

// The speech leg's own errors: domain "SpeechLeg", a small code and a
// lower-case description.
class SpeechLegError : public std::exception {
public:
    static constexpr const char* domain = "SpeechLeg";

    SpeechLegError(int code, std::string description) : code(code), description(std::move(description)) {}

    // The assets of a module the system does not support.
    static SpeechLegError unsupported() { return {1, "unsupported"}; }
    // No converter between the recording's format and the analyser's.
    static SpeechLegError cannotConvert(const std::string& from, const std::string& to) {
        return {2, "cannot convert " + from + " to " + to};
    }
    // A recording whose sample rate or converted chunk the feed cannot hold.
    static SpeechLegError outOfRange() { return {3, "the recording's sample rate is out of range"}; }

    const char* what() const noexcept override { return description.c_str(); }

    int code;
    std::string description;
};

// A pass that finds its caller cancelled.
class SpeechCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace ZorurAzaSpeech
