#pragma once

#include <stdexcept>
#include <string>

namespace Platform {

// A failure of the speech service itself (a model that does not load, an
// input it cannot take); what() is its lower-case description.
class SpeechEngineError : public std::runtime_error {
public:
    explicit SpeechEngineError(const std::string& description) : std::runtime_error(description) {}
};

}  // namespace Platform
