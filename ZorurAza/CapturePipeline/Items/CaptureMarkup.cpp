/*
 * Reduces note text to what a list can show and finds marked spans, using ICU regular expressions.
 * The public functions first repair the bytes with lossyUtf8, so the helpers below can count on
 * well-formed UTF-8. The two that remove markup share removeMarks, which runs three patterns in a
 * fixed order over UTF-16 text; stripMarkup also drops drawing blocks before it and undoes escapes
 * after it. The compiled patterns are the only shared state.
 */
#include "ZorurAza/CapturePipeline/Items/CaptureMarkup.h"

#include "Platform/Text/LossyUtf8.h"
#include "Platform/Unicode/UnicodeText.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <array>
#include <climits>
#include <memory>

namespace ZorurAza {

namespace {

// A highlight inside a bracket span: "[==text==]{red}", "[==text==]{circle}".
constexpr std::string_view highlightInSpanPattern =
    R"re((?<!\\)\[==([^=\n]+)==\]\{(?:(?:amber|green|blue|red)\}|\s*(?:circle|arrow)(?![A-Za-z])[^\}\n]*\}?))re";
// A bracket span: "[text]{amber}", "[text]{ arrow to there}".
constexpr std::string_view spanPattern =
    R"re((?<!\\)\[([^\[\]\n]+)\]\{(?:(?:amber|green|blue|red)\}|\s*(?:circle|arrow)(?![A-Za-z])[^\}\n]*\}?))re";
// A highlight: "==text==", optionally "{green}" after it; not beginning or
// ending with white space.
constexpr std::string_view highlightPattern =
    R"re((?<!\\)==(?!\s)([^=\n]+)(?<!\s)==(?:\{(?:amber|green|blue|red)\})?)re";
// A span's circle, arrow or colour mark, wherever it stands.
constexpr std::string_view markPattern = R"re(\]\{(?:\s*(?:circle|arrow)(?![A-Za-z])|(?:amber|green|blue|red)\}))re";

// The lengths are pinned, so an edit that makes a pattern longer or shorter stops the build until
// the number is changed too.
static_assert(highlightInSpanPattern.size() == 99 && spanPattern.size() == 98 && highlightPattern.size() == 66 &&
              markPattern.size() == 66);

// Both fences are compared with a whole trimmed line, so "```drawing x" opens nothing.
constexpr std::string_view openingFence = "```drawing";
constexpr std::string_view closingFence = "```";

std::string describe(UErrorCode status) { return u_errorName(status); }

std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0, where,
        status));
    // A bad pattern is a programming error, hence logic_error and not CaptureMarkup::Error.
    if (U_FAILURE(status) || !compiled) throw std::logic_error("markup pattern does not compile: " + describe(status));
    return compiled;
}

// The expressions are constants: compiled once on first use and shared by
// every thread (a compiled ICU pattern is immutable; each match makes its
// own matcher).
struct Expressions {
    // The order counts: "[== a ==]{red}" becomes " a " through the first pattern, while the
    // highlight pattern alone refuses text with white space at its ends.
    std::array<std::unique_ptr<icu::RegexPattern>, 3> marks{compile(highlightInSpanPattern), compile(spanPattern),
                                                            compile(highlightPattern)};
    std::unique_ptr<icu::RegexPattern> mark = compile(markPattern);
};

const Expressions& expressions() {
    // If a pattern throws here, the static stays unset and the next call tries again.
    static const Expressions compiled;
    return compiled;
}

icu::UnicodeString toUnicode(const std::string& wellFormed) {
    // ICU takes the length as int32_t, so a longer text is refused before the cast could wrap.
    if (wellFormed.size() > static_cast<std::size_t>(INT32_MAX)) throw CaptureMarkup::Error("text too long");
    return icu::UnicodeString::fromUTF8(icu::StringPiece(wellFormed.data(), static_cast<int32_t>(wellFormed.size())));
}

std::unique_ptr<icu::RegexMatcher> matcher(const icu::RegexPattern& pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `text` without copying it, so the string must outlive the matcher and
    // stay unchanged while it is used.
    std::unique_ptr<icu::RegexMatcher> made(pattern.matcher(text, status));
    if (U_FAILURE(status) || !made) throw CaptureMarkup::Error(describe(status));
    return made;
}

std::string_view trimSpacesAndTabs(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(" \t");
    return line.substr(first, last - first + 1);
}

// Every non-overlapping `from`, left to right, becomes `to`.
std::string replaceEvery(std::string_view text, std::string_view from, std::string_view to) {
    // Text already put out is not searched again, so a replacement cannot form a new match. `from`
    // must not be empty, or the search would stay at one place forever.
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto found = text.find(from); found != std::string_view::npos; found = text.find(from, at)) {
        out.append(text.substr(at, found - at)).append(to);
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

// The lines outside drawing blocks, joined again by line feeds. An opening
// fence inside a block starts it afresh; a block never closed runs to the end.
std::string withoutDrawings(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    bool inBlock = false;
    // Tracks whether a line was kept, not whether `kept` is empty: "\na" begins with an empty line
    // whose line feed must survive.
    bool first = true;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const auto bare = trimSpacesAndTabs(line);
        if (bare == openingFence) {
            inBlock = true;
        } else if (inBlock) {
            if (bare == closingFence) inBlock = false;
        } else {
            if (!first) kept.push_back('\n');
            kept.append(line);
            first = false;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return kept;
}

std::string removeMarks(const std::string& wellFormed) {
    auto text = toUnicode(wellFormed);
    const icu::UnicodeString firstGroup(u"$1");
    for (const auto& pattern : expressions().marks) {
        auto replacing = matcher(*pattern, text);
        UErrorCode status = U_ZERO_ERROR;
        auto replaced = replacing->replaceAll(firstGroup, status);
        if (U_FAILURE(status)) throw CaptureMarkup::Error(describe(status));
        // Assigned only after replaceAll has finished, because the matcher reads `text` until
        // then. The next pattern works on this result.
        text = std::move(replaced);
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string CaptureMarkup::withoutMarks(std::string_view text) { return removeMarks(Platform::lossyUtf8(text)); }

std::string CaptureMarkup::stripMarkup(std::string_view text) {
    auto stripped = removeMarks(withoutDrawings(Platform::lossyUtf8(text)));
    // Escapes are undone only after the marks are gone. "\==a==" is passed over by the highlight
    // pattern and becomes "==a==" here; undone earlier, it would be taken for a highlight and lose
    // its signs.
    stripped = replaceEvery(replaceEvery(stripped, "\\==", "=="), "\\[", "[");
    return Platform::trimWhitespaceAndNewlines(stripped);
}

bool CaptureMarkup::showsMark(std::string_view text) {
    const auto unicode = toUnicode(Platform::lossyUtf8(text));
    auto finding = matcher(*expressions().mark, unicode);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = finding->find(status);
    // A failed search also returns false, so without this check an engine failure would read as
    // "no mark".
    if (U_FAILURE(status)) throw Error(describe(status));
    return found;
}

std::string CaptureMarkup::trimmed(std::string_view text) {
    return Platform::trimWhitespaceAndNewlines(Platform::lossyUtf8(text));
}

}  // namespace ZorurAza
