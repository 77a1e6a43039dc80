/*
 * Parses one line of text as a single JSON object, moving the cursor at_ towards end_ and giving
 * up at the first fault. read() fills the members_ slots, which are reused from line to line, and
 * nested values are built by value(), object() and array() calling one another. Afterwards find()
 * looks a member up, through places_ for the known keys and by a search for others, until take()
 * moves the members out. Keys without escapes are views into the text given to read(), so that
 * text must stay alive and unchanged while members are searched or taken.
 */
#include "tavo_helper/Core/CoreLine.h"

#include "Platform/Text/Utf8Sequence.h"

#include <array>
#include <charconv>

namespace tavo_helper {

namespace {
// Unlike std::isdigit this is defined for negative char values, which bytes of UTF-8 text can be.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes that stand for themselves inside a string: printable ASCII other
// than the quote and the backslash.
constexpr auto plainBytes = [] {
    // Starts all false, so control characters and bytes from 0x80 up end a plain run and get the
    // slower checks in text().
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// Sets `into` to `value`, in place when it holds that type already: a
// member read into the slot of the line before's keeps its storage, and the
// library's assignment (a temporary made and destroyed) is skipped.
template <class T>
void set(nlohmann::json& into, T value) {
    if (auto* held = into.get_ptr<T*>())
        *held = value;
    else
        into = value;
}

// Gives -1 for a character that is no hexadecimal digit, which unit() in escape() relies on.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Sorting by length first leaves at most three comparisons: "name", four bytes long, is compared
// with "call" and "code" only. A new known key must go under the case of its own length, or it is
// never found.
std::optional<CoreLine::Known> CoreLine::known(std::string_view key) {
    switch (key.size()) {
        case 2:
            if (key == "id") return Known::id;
            if (key == "ok") return Known::ok;
            if (key == "op") return Known::op;
            return std::nullopt;
        case 4:
            if (key == "call") return Known::call;
            if (key == "code") return Known::code;
            return std::nullopt;
        case 5:
            return key == "error" ? std::optional(Known::error) : std::nullopt;
        case 6:
            return key == "result" ? std::optional(Known::result) : std::nullopt;
        case 8:
            return key == "progress" ? std::optional(Known::progress) : std::nullopt;
        case 11:
            return key == "explanation" ? std::optional(Known::explanation) : std::nullopt;
        default:
            return std::nullopt;
    }
}

bool CoreLine::read(std::string_view line) {
    count_ = 0;
    // Zero stands for absent, since places_ holds positions counted from one.
    places_.fill(0);
    at_ = line.data();
    end_ = at_ + line.size();
    if (line.starts_with("\xEF\xBB\xBF")) at_ += 3;  // a byte-order mark, as the JSON library allows
    if (members()) return true;
    count_ = 0;  // what a refused line left behind is never looked at
    return false;
}

// Reads the outermost object, which goes into members_ instead of a JSON object so that its slots
// can be reused.
bool CoreLine::members() {
    skipSpace();
    if (at_ == end_ || *at_ != '{') return false;
    ++at_;
    skipSpace();
    if (at_ != end_ && *at_ == '}') {
        ++at_;
    } else {
        for (;;) {
            // members_ never shrinks here, so slots from count_ on still hold an earlier line's
            // keys and values. Whatever walks the members must stop at count_.
            if (count_ == members_.size()) members_.emplace_back();
            auto& member = members_[count_++];  // its storage is reused
            if (at_ == end_ || *at_ != '"' || !key(member.plainKey, member.escapedKey, member.escaped)) return false;
            // count_ has already moved on, so it is this member's position from one. A repeated
            // key overwrites the place: after {"id":1,"id":2} it is 2, and find() gives the second
            // value.
            if (auto name = known(member.key())) places_[static_cast<std::size_t>(*name)] = count_;
            skipSpace();
            if (at_ == end_ || *at_ != ':') return false;
            ++at_;
            skipSpace();
            if (!value(member.value, 1)) return false;
            skipSpace();
            if (at_ == end_) return false;
            if (*at_ == '}') {
                ++at_;
                break;
            }
            if (*at_ != ',') return false;
            ++at_;
            // The loop now demands a quote, so a comma before the closing brace refuses the line.
            skipSpace();
        }
    }
    skipSpace();
    // Only white space may follow the closing brace; a second object on the same line is refused.
    return at_ == end_;
}

// The pointer leads into a reused slot: the next read() may write over it, and take() empties it.
CoreLine::Json* CoreLine::find(Known key) {
    // A place beyond the members read belongs to a refused or taken line.
    const auto place = places_[static_cast<std::size_t>(key)];
    return place != 0 && place <= count_ ? &members_[place - 1].value : nullptr;
}

CoreLine::Json* CoreLine::find(std::string_view key) {
    if (auto named = known(key)) return find(*named);
    // Keys are a few bytes long: compared in place, without a call per key.
    auto same = [key](std::string_view other) {
        if (other.size() != key.size()) return false;
        for (std::size_t i = 0; i < key.size(); ++i)
            if (other[i] != key[i]) return false;
        return true;
    };
    // Searched from the back so that a repeated key gives its last value, as the known keys do.
    for (auto i = count_; i > 0; --i)
        if (same(members_[i - 1].key())) return &members_[i - 1].value;
    return nullptr;
}

CoreLine::Json CoreLine::take() {
    Json object = Json::object();
    // Going forwards lets a later duplicate replace an earlier one, in agreement with find().
    for (std::size_t i = 0; i < count_; ++i)
        object[std::string(members_[i].key())] = std::move(members_[i].value);
    // The values have been moved out, so both forms of find() must find nothing from here on.
    count_ = 0;
    return object;
}

void CoreLine::skipSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r'))
        ++at_;
}

// Expects white space to be skipped already and leaves the cursor just past the value. The depth
// counts the objects and arrays around it, the outermost included.
bool CoreLine::value(Json& into, std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
        case '{':
            return object(into, depth);
        case '[':
            return array(into, depth);
        case '"': {
            // A slot that already holds a text is written in place and so keeps its buffer.
            if (auto* held = into.get_ptr<std::string*>()) return text(*held);
            std::string read;
            if (!text(read)) return false;
            into = std::move(read);
            return true;
        }
        case 't':
            set(into, true);
            // The slot is set before the word is checked; a wrong word such as "trux" refuses the
            // whole line, so that value is never looked at.
            return literal("true");
        case 'f':
            set(into, false);
            return literal("false");
        case 'n':
            if (!into.is_null()) into = nullptr;
            return literal("null");
        default:
            return number(into);
    }
}

bool CoreLine::object(Json& into, std::size_t depth) {
    // Bounds the recursion, and with it the stack a deeply nested line can use. The outermost
    // object counts as one level, so maximumDepth levels are allowed in all.
    if (depth >= maximumDepth) return false;
    ++at_;
    into = Json::object();
    skipSpace();
    if (at_ != end_ && *at_ == '}') {
        ++at_;
        return true;
    }
    for (;;) {
        std::string_view plain;
        bool escaped = false;
        // key_ is shared by all depths. The key must be copied into the object before value() goes
        // deeper, where an inner escaped key would overwrite it.
        if (at_ == end_ || *at_ != '"' || !key(plain, key_, escaped)) return false;
        skipSpace();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        skipSpace();
        // A repeated key keeps its last value.
        Json& slot = into.get_ref<Json::object_t&>()[std::string(escaped ? std::string_view(key_) : plain)];
        if (!value(slot, depth + 1)) return false;
        skipSpace();
        if (at_ == end_) return false;
        if (*at_ == '}') {
            ++at_;
            return true;
        }
        if (*at_ != ',') return false;
        ++at_;
        skipSpace();
    }
}

bool CoreLine::array(Json& into, std::size_t depth) {
    if (depth >= maximumDepth) return false;
    ++at_;
    into = Json::array();
    skipSpace();
    if (at_ != end_ && *at_ == ']') {
        ++at_;
        return true;
    }
    for (;;) {
        // The element is added as null first and then read in place, which spares moving it in
        // afterwards.
        into.push_back(nullptr);
        if (!value(into.back(), depth + 1)) return false;
        skipSpace();
        if (at_ == end_) return false;
        if (*at_ == ']') {
            ++at_;
            return true;
        }
        if (*at_ != ',') return false;
        ++at_;
        skipSpace();
    }
}

bool CoreLine::text(std::string& into) {
    ++at_;  // the opening quote
    // Most texts hold nothing to unescape or check: taken in one piece.
    const auto* plain = at_;
    const auto* at = at_;  // a local: the member would be stored back at every byte
    while (at != end_ && plainBytes[static_cast<unsigned char>(*at)])
        ++at;
    at_ = at;
    // Replaces whatever the reused string held; the loop below only appends to it.
    into.assign(plain, static_cast<std::size_t>(at_ - plain));
    if (at_ != end_ && *at_ == '"') {
        ++at_;
        return true;
    }
    // Alternates plain runs with single special characters: for a\tb the run "a" was taken above,
    // then come the escape and the run "b".
    while (at_ != end_) {
        const auto* run = at_;
        while (at_ != end_ && plainBytes[static_cast<unsigned char>(*at_)])
            ++at_;
        into.append(run, at_);
        // The line ended before a closing quote.
        if (at_ == end_) return false;
        const auto c = static_cast<unsigned char>(*at_);
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c == '\\') {
            if (!escape(into)) return false;
            continue;
        }
        if (c < 0x20) return false;  // control characters must be escaped
        // A length of zero means the bytes form no valid UTF-8 sequence, and the line is refused.
        const auto length = Platform::utf8SequenceLength({at_, static_cast<std::size_t>(end_ - at_)});
        if (length == 0) return false;
        into.append(at_, length);
        at_ += length;
    }
    return false;
}

// The caller has checked the opening quote. A key of plain bytes becomes a view into the line and
// leaves storage untouched; otherwise the text is in storage and plain is not set.
bool CoreLine::key(std::string_view& plain, std::string& storage, bool& escaped) {
    const auto* start = at_ + 1;  // past the opening quote
    const auto* at = start;
    while (at != end_ && plainBytes[static_cast<unsigned char>(*at)])
        ++at;
    // Also true for a key with non-ASCII characters or no closing quote, not just for one with a
    // backslash.
    escaped = at == end_ || *at != '"';
    // at_ has not moved yet, so text() starts again from the opening quote.
    if (escaped) return text(storage);
    plain = std::string_view(start, static_cast<std::size_t>(at - start));
    at_ = at + 1;
    return true;
}

bool CoreLine::escape(std::string& into) {
    ++at_;  // the backslash
    if (at_ == end_) return false;
    const char c = *at_++;
    switch (c) {
        case '"':
        case '\\':
        case '/':
            into += c;
            return true;
        case 'b':
            into += '\b';
            return true;
        case 'f':
            into += '\f';
            return true;
        case 'n':
            into += '\n';
            return true;
        case 'r':
            into += '\r';
            return true;
        case 't':
            into += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
    }
    auto unit = [&]() -> long {
        // Checked before any digit is read, so the loop cannot run past the end of the line.
        if (end_ - at_ < 4) return -1;
        long code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(at_[i]);
            if (digit < 0) return -1;
            code = code * 16 + digit;
        }
        at_ += 4;
        return code;
    };
    const long first = unit();
    // A low half with no high half before it stands for no character.
    if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
    if (first >= 0xD800 && first <= 0xDBFF) {  // the high half of a pair: the low half must follow
        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
        at_ += 2;
        const long second = unit();
        // A failed unit() gives -1, which the first comparison refuses as well.
        if (second < 0xDC00 || second > 0xDFFF) return false;
        // Each half carries ten bits: for D83D and DE00, 0x3D shifted by ten is 0xF400, the low
        // half adds 0x200, and with 0x10000 the result is 0x1F600.
        Platform::appendUtf8(
            into, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00));
        return true;
    }
    Platform::appendUtf8(into, static_cast<char32_t>(first));
    return true;
}

// The form is checked by hand first because std::from_chars accepts more than JSON does, such as
// leading zeros. Any character that starts no other value also ends up here and is refused.
bool CoreLine::number(Json& into) {
    const char* start = at_;
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_ || !isDigit(*at_)) return false;
    // Nothing may follow a leading zero within the whole part: "01" stops after the 0, and the
    // caller refuses the 1 where it expects a comma or a closing bracket.
    if (*at_ == '0')
        ++at_;
    else
        while (at_ != end_ && isDigit(*at_))
            ++at_;
    bool whole = true;
    if (at_ != end_ && *at_ == '.') {
        whole = false;
        ++at_;
        if (at_ == end_ || !isDigit(*at_)) return false;
        while (at_ != end_ && isDigit(*at_))
            ++at_;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
        whole = false;
        ++at_;
        if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
        if (at_ == end_ || !isDigit(*at_)) return false;
        while (at_ != end_ && isDigit(*at_))
            ++at_;
    }
    if (whole) {
        // Whole numbers are signed when negative, unsigned otherwise, and
        // floating point only when they do not fit, as the JSON library reads them.
        if (negative) {
            std::int64_t signedValue = 0;
            if (std::from_chars(start, at_, signedValue).ec == std::errc()) {
                set(into, signedValue);
                return true;
            }
        } else {
            // 18446744073709551615 still fits; one more falls through and is read as a double.
            std::uint64_t unsignedValue = 0;
            if (std::from_chars(start, at_, unsignedValue).ec == std::errc()) {
                set(into, unsignedValue);
                return true;
            }
        }
    }
    // Read whatever the locale; a number beyond a double's range either way
    // is refused (the JSON library refuses those too large).
    double read = 0;
    if (std::from_chars(start, at_, read).ec != std::errc()) return false;
    set(into, read);
    return true;
}

// What follows the word is left to the caller: "truex" passes here and is refused at the x.
bool CoreLine::literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
}

}  // namespace tavo_helper
