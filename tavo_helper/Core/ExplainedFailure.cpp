/*
 * Turns a caught error into a log line and, where it carries one, a sentence for the person.
 * Private helpers dig the ExplainedFailure and its non-empty explanation out of the exception_ptr,
 * and the public functions build on them. Those that return text log the error first, so its
 * printed form is written even when the person sees a fallback or nothing.
 */
#include "tavo_helper/Core/ExplainedFailure.h"

#include "Platform/Log/BestEffort.h"

#include <unistd.h>

namespace tavo_helper {

namespace {
const ExplainedFailure* explained(const std::exception_ptr& error) {
    try {
        // Rethrowing exposes the error's type, so classes derived from ExplainedFailure, such as
        // HelperCore::Failure, match below.
        if (error) std::rethrow_exception(error);
    } catch (const ExplainedFailure& failure) {
        return &failure;  // the exception object lives as long as `error`
    } catch (...) {
        return nullptr;  // any other error carries no code nor explanation; the caller still holds it
    }
    // Reached only for a null `error`.
    return nullptr;
}

std::optional<std::string> presentExplanation(const ExplainedFailure& failure) {
    auto text = failure.explanation();
    if (!text || text->empty()) return std::nullopt;
    return text;
}
}  // namespace

std::string describe(const std::exception_ptr& error) { return error ? Platform::describe(error) : "unknown error"; }

void logFailure(std::string_view label, const std::exception_ptr& error) {
    std::string line(label);
    line += ": ";
    line += describe(error);
    line += '\n';
    // A short or failed write is ignored: losing a log line must not replace the error being
    // handled.
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

std::string explain(const std::exception_ptr& error, std::string_view fallback, std::string_view label) {
    logFailure(label, error);
    if (const auto* failure = explained(error))
        if (auto text = presentExplanation(*failure)) return *text;
    return std::string(fallback);
}

bool isRetryable(const std::exception_ptr& error) {
    const auto* failure = explained(error);
    // An absent code compares unequal, so null errors, other types and failures without a code all
    // count as retryable.
    return !(failure && failure->code() == "signedOut");
}

std::optional<std::string> userExplanation(const std::exception_ptr& error, std::string_view label) {
    logFailure(label, error);
    const auto* failure = explained(error);
    if (!failure) return std::nullopt;
    // A missing code becomes empty text and matches neither name; "timeout", say, yields none even
    // with an explanation.
    const auto code = failure->code().value_or("");
    if (code != "signedOut" && code != "tooLarge") return std::nullopt;
    return presentExplanation(*failure);
}

}  // namespace tavo_helper
