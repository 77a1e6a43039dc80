/*
 * Answers what uploads to the bucket need to know before and after sending: whether an object is
 * stored already, whether a refusal only means that it is, and which part a name stands for. The
 * probe saves sending a part again, and the duplicate check covers an object that was sent without
 * a probe or arrived after it.
 */
#include "ZorurAza/ServerNotes/CaptureUpload.h"

#include "ZorurAza/ServerNotes/ObjectPath.h"

#include <charconv>

namespace ZorurAza {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of digits that ends at `end` (exclusive).
std::size_t digitsBefore(std::string_view text, std::size_t end) {
    std::size_t start = end;
    while (start > 0 && isDigit(text[start - 1]))
        --start;
    return end - start;
}

}  // namespace

bool CaptureUpload::objectExists(std::string_view path, const SupabaseHTTP& http, const TokenSource& token,
                                 std::stop_token stop) {
    const std::string address = ObjectPath::infoPath(path);
    const std::string bearer = token();
    return http.send("GET", address, bearer, std::nullopt, "application/json", {}, stop).status == 200;
}

bool CaptureUpload::isDuplicateUpload(const HTTPResponse& answer) {
    if (answer.status != 400 && answer.status != 409) return false;
    const std::string text = answer.text();
    return text.find("Duplicate") != std::string::npos || text.find("already exists") != std::string::npos;
}

// Reads from the end, so the base may hold digits or dots of its own. "c1.sealed.part-12-of-30"
// loses "30", then "-of-", then yields "12" if ".part-" stands before it. The count is neither
// compared with the index nor returned.
std::optional<std::int64_t> CaptureUpload::partNumber(std::string_view name) {
    // The name must end in ".part-" digits "-of-" digits.
    const std::size_t countDigits = digitsBefore(name, name.size());
    if (countDigits == 0) return std::nullopt;
    std::string_view rest = name.substr(0, name.size() - countDigits);
    if (!rest.ends_with("-of-")) return std::nullopt;
    rest.remove_suffix(4);
    const std::size_t indexDigits = digitsBefore(rest, rest.size());
    if (indexDigits == 0) return std::nullopt;
    const std::string_view digits = rest.substr(rest.size() - indexDigits);
    rest.remove_suffix(indexDigits);
    if (!rest.ends_with(".part-")) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An index too large for 64 bits ends here as none.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace ZorurAza
