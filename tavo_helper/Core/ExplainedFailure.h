#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tavo_helper {

// An error that carries a machine code ("signedOut", "tooLarge",
// "transient", "timeout") and, sometimes, a sentence meant for the person.
class ExplainedFailure {
public:
    virtual ~ExplainedFailure() = default;
    virtual std::optional<std::string> code() const = 0;
    virtual std::optional<std::string> explanation() const = 0;
};

// The printed form of an error: what() for standard exceptions.
std::string describe(const std::exception_ptr& error);

// Writes label + ": " + the error's printed form + a line feed to standard
// error, in one write.
void logFailure(std::string_view label, const std::exception_ptr& error);

// Logs the error under the label, then gives its explanation when it is an
// ExplainedFailure with a non-empty one, else the fallback.
std::string explain(const std::exception_ptr& error, std::string_view fallback, std::string_view label);

// False only for an ExplainedFailure whose code is exactly "signedOut".
bool isRetryable(const std::exception_ptr& error);

// Logs the error under the label, then gives its explanation only when it is
// an ExplainedFailure with the code "signedOut" or "tooLarge" and a
// non-empty explanation; otherwise none (the failure is only logged).
std::optional<std::string> userExplanation(const std::exception_ptr& error, std::string_view label);

}  // namespace tavo_helper
