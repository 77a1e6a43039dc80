/*
 * Builds the reader's errors and the sentence shown for each, chosen once in the constructor from
 * the kind and the error text.
 */
#include "ZorurAzaImport/LibraryError.h"

#include <algorithm>
#include <cctype>

namespace ZorurAzaImport {

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    // The cast matters: std::tolower is undefined for negative values, which bytes of non-ASCII
    // text can be where char is signed.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

}  // namespace

LibraryError::LibraryError(Kind kind, std::int32_t status, std::string text)
    : kind_(kind), status_(status), text_(std::move(text)) {
    // Shape is tested first, so an answer that merely contains "not authorized" is not described
    // as a refusal. The text has been moved into text_ by now, so only the member may be read.
    if (kind_ == Kind::shape) {
        description_ = "Notes answered in an unexpected shape: " + text_;
    } else if (refusesAutomation(text_)) {
        description_ =
            "tavo helper is not allowed to read Apple Notes: osascript refused to control it for tavo helper.";
    } else {
        description_ = "Notes could not be read (" + std::to_string(status_) + "): " + text_;
    }
}

LibraryError LibraryError::script(std::int32_t status, std::string text) {
    return LibraryError(Kind::script, status, std::move(text));
}

LibraryError LibraryError::shape(std::string text) { return LibraryError(Kind::shape, 0, std::move(text)); }

bool LibraryError::refusesAutomation(std::string_view text) {
    return text.find("-1743") != std::string_view::npos || containsIgnoringCase(text, "not authorized");
}

}  // namespace ZorurAzaImport
