#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace ZorurAza {

// The notes' inline markup: highlights ("==text==", optionally coloured),
// bracket spans with a colour or a circle or arrow mark ("[text]{red}",
// "[text]{circle}", "[==text==]{arrow to x}") and drawing blocks fenced by
// "```drawing" and "```". A backslash before "[" or "==" escapes it.
// Texts are UTF-8; ill-formed bytes read as U+FFFD, so every answer is
// well-formed. All functions are pure and safe from any thread.
class CaptureMarkup {
public:
    // A match failed inside the regular-expression engine (out of memory or
    // its backtracking limit), never for a text merely malformed.
    class Error : public std::runtime_error {
    public:
        explicit Error(const std::string& reason) : std::runtime_error("markup: " + reason) {}
    };

    // Highlights and marked spans replaced by their text; nothing trimmed.
    static std::string withoutMarks(std::string_view text);
    // Drawing blocks dropped, marks removed, escapes undone, ends trimmed.
    static std::string stripMarkup(std::string_view text);
    // True when the text holds a circle, arrow or colour mark on a span.
    static bool showsMark(std::string_view text);
    // The text trimmed of white space and line breaks at both ends.
    static std::string trimmed(std::string_view text);
};

}  // namespace ZorurAza
