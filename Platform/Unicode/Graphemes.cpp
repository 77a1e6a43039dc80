/*
 * Counts and cuts text by grapheme cluster with ICU's character break iterator. Each call builds
 * its own iterator over the caller's bytes, after the whole text has been checked, and steps it
 * from boundary to boundary; nothing is kept between calls.
 */
#include "Platform/Unicode/Graphemes.h"

#include "Platform/Unicode/UnicodeText.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>

namespace Platform {

namespace {

struct BreakIteratorClose {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextClose {
    void operator()(UText* text) const { utext_close(text); }
};

// Walks the grapheme boundaries of well-formed UTF-8 as byte offsets.
class GraphemeBoundaries {
public:
    explicit GraphemeBoundaries(std::string_view text) {
        countScalars(text);  // rejects ill-formed input before ICU could replace it
        // ICU reports boundaries as int32_t offsets, which could not address a longer text.
        if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw UnicodeError();
        UErrorCode status = U_ZERO_ERROR;
        // The UText refers to the caller's bytes without copying them, so they must outlive this
        // object.
        text_.reset(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
        if (U_FAILURE(status)) throw UnicodeError();
        iterator_.reset(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) throw std::runtime_error("unicode character breaks are not available");
        ubrk_setUText(iterator_.get(), text_.get(), &status);
        if (U_FAILURE(status)) throw UnicodeError();
        // Starts at offset 0, so each later step ends one cluster, and empty text has none.
        ubrk_first(iterator_.get());
    }

    // The byte offset of the next boundary, or -1 at the end.
    int32_t next() { return ubrk_next(iterator_.get()); }

private:
    std::unique_ptr<UText, TextClose> text_;
    // Declared after the text so that it is closed before it.
    std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator_;
};

}  // namespace

std::size_t countGraphemes(std::string_view text) {
    GraphemeBoundaries boundaries(text);
    std::size_t count = 0;
    while (boundaries.next() != UBRK_DONE)
        ++count;
    return count;
}

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    GraphemeBoundaries boundaries(text);
    std::size_t end = 0;
    // A count of 0 gives an empty string; for "e" followed by U+0301, a count of 1 gives all 3
    // bytes.
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t boundary = boundaries.next();
        if (boundary == UBRK_DONE) break;
        end = static_cast<std::size_t>(boundary);
    }
    return std::string(text.substr(0, end));
}

}  // namespace Platform
