#pragma once

#include <exception>
#include <string>
#include <utility>

namespace ZorurAza {

// A failure of an audio source or the speech detector, told as the system
// tells its own errors: the domain (the type's name), a small code and a
// lower-case description.
class AudioSourceError : public std::exception {
public:
    AudioSourceError(std::string domain, int code, std::string description)
        : domain(std::move(domain)), code(code), description(std::move(description)) {}
    const char* what() const noexcept override { return description.c_str(); }

    std::string domain;
    int code;
    std::string description;
};

}  // namespace ZorurAza
