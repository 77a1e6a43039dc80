#pragma once

#include <exception>
#include <string>
#include <utility>

namespace Platform {

// A failure of the audio layer (sound server, audio file, converter, voice
// detector), told in lower case.
class AudioError : public std::exception {
public:
    explicit AudioError(std::string description) : description(std::move(description)) {}
    const char* what() const noexcept override { return description.c_str(); }

    std::string description;
};

}  // namespace Platform
