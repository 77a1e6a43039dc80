/*
 * Normalises, trims, counts and cuts UTF-8 text, using ICU for character data and composition.
 * Counting and trimming walk the code points through one reader, which throws UnicodeError on
 * ill-formed bytes. Normalising goes by way of UTF-16: check and convert, compose, convert back,
 * each step asking ICU first for the length and then for the content. The prefix cut looks at raw
 * bytes alone and does not check them.
 */
#include "Platform/Unicode/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace Platform {

namespace {

// Walks the code points of well-formed UTF-8; each step gives the code point
// and the byte offset just after it.
class CodePoints {
public:
    explicit CodePoints(std::string_view text) : text_(text) {
        // Offsets are int32_t here and in ICU, so this limit also makes the size casts after
        // countScalars lossless.
        if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw UnicodeError();
    }

    bool next(UChar32& c, std::size_t& end) {
        const auto length = static_cast<int32_t>(text_.size());
        if (offset_ >= length) return false;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.data());
        // Moves offset_ past the sequence and sets c negative when it is ill-formed.
        U8_NEXT(bytes, offset_, length, c);
        if (c < 0) throw UnicodeError();
        end = static_cast<std::size_t>(offset_);
        return true;
    }

private:
    std::string_view text_;
    int32_t offset_ = 0;
};

std::vector<UChar> toUtf16(std::string_view text) {
    countScalars(text);  // rejects ill-formed input before ICU could replace it
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // With no buffer ICU only measures, and reports an overflow for any non-empty result, so that
    // status is expected here.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw UnicodeError();
    // The extra unit leaves room for ICU's terminating zero, and the last resize drops it again.
    std::vector<UChar> out(static_cast<std::size_t>(length) + 1);
    // ICU functions return at once when handed a failure status, so the overflow must be cleared
    // before the second call.
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                  &status);
    if (U_FAILURE(status)) throw UnicodeError();
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string toUtf8(const std::vector<UChar>& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw UnicodeError();
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                &status);
    if (U_FAILURE(status)) throw UnicodeError();
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace

std::string normalizeNFC(std::string_view text) {
    const auto source = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be closed.
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) throw std::runtime_error("unicode normalisation is not available");
    const auto sourceLength = static_cast<int32_t>(source.size());
    int32_t length = unorm2_normalize(nfc, source.data(), sourceLength, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw UnicodeError();
    std::vector<UChar> out(static_cast<std::size_t>(length) + 1);
    status = U_ZERO_ERROR;
    length = unorm2_normalize(nfc, source.data(), sourceLength, out.data(), static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) throw UnicodeError();
    out.resize(static_cast<std::size_t>(length));
    return toUtf8(out);
}

// One pass finds both ends, so white space between words stays: for " a b " start becomes 1 and
// keptEnd 4, giving "a b". Ill-formed bytes throw even where they lie inside the kept part.
std::string trimWhitespaceAndNewlines(std::string_view text) {
    CodePoints points(text);
    UChar32 c = 0;
    std::size_t end = 0;
    std::size_t start = 0;
    std::size_t keptEnd = 0;
    bool seenContent = false;
    std::size_t before = 0;
    while (points.next(c, end)) {
        if (!u_isUWhiteSpace(c)) {
            if (!seenContent) start = before;
            seenContent = true;
            keptEnd = end;
        }
        before = end;
    }
    if (!seenContent) return {};
    return std::string(text.substr(start, keptEnd - start));
}

std::string trimWhitespaceAndNewlinesLeniently(std::string_view text) {
    try {
        return trimWhitespaceAndNewlines(text);
    } catch (const UnicodeError&) {
        // The text cannot be read as code points, so it is trimmed by bytes: only ASCII white
        // space goes, a U+00A0 at either end stays, and the ill-formed bytes are returned
        // unchanged.
        constexpr std::string_view asciiWhiteSpace = " \t\n\v\f\r";
        const auto first = text.find_first_not_of(asciiWhiteSpace);
        if (first == std::string_view::npos) return {};
        return std::string(text.substr(first, text.find_last_not_of(asciiWhiteSpace) - first + 1));
    }
}

std::size_t countScalars(std::string_view text) {
    CodePoints points(text);
    UChar32 c = 0;
    std::size_t end = 0;
    std::size_t count = 0;
    while (points.next(c, end))
        ++count;
    return count;
}

// The result is a view into the caller's text and lives no longer than it does.
std::string_view prefixScalars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t scalars = 0; end < text.size(); ++end) {
        const bool continuation = (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
        // Only bytes that start a scalar are counted, and the cut falls before the one numbered
        // count: for "éa" and a count of 1 the loop stops at offset 2, keeping both bytes of "é".
        if (!continuation && scalars++ == count) break;
    }
    return text.substr(0, end);
}

}  // namespace Platform
