/*
 * Decodes a binary property list into JSON without libplist. read() takes the sizes and positions
 * from the trailer at the end of the input, and object() then follows references from the top
 * object, through the offset table, to each marker byte and its content. The checks in read() come
 * first because the later arithmetic relies on them. Recursion is limited by depth and the total
 * work by a budget that all objects share. A refusal at any point is thrown as Refused and gives
 * up the whole result.
 */
#include "Platform/PropertyList/BinaryPropertyList.h"

#include "Platform/PropertyList/AppleEpoch.h"
#include "Platform/Text/Utf8Sequence.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace Platform::PropertyList {
namespace {

// Its length, 8, is also the lowest offset at which an object may start.
constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;

// Thrown inside the reader for anything it does not take.
struct Refused {};

class Reader {
public:
    Reader(BytesView bytes, std::size_t maxDepth) : bytes_(bytes), maxDepth_(maxDepth) {
        // Shared objects are written once and may be named many times; their
        // copies in the result are bounded by what the input can stand for.
        budget_ = 16 * static_cast<std::uint64_t>(bytes.size()) + (1u << 18);
    }

    nlohmann::json read() {
        // At least 40 bytes, so the subtraction that finds the trailer cannot wrap.
        if (bytes_.size() < magic.size() + trailerSize) throw Refused{};
        if (std::memcmp(bytes_.data(), magic.data(), magic.size()) != 0) throw Refused{};
        const std::size_t trailer = bytes_.size() - trailerSize;
        offsetSize_ = bytes_[trailer + 6];
        refSize_ = bytes_[trailer + 7];
        count_ = number(trailer + 8, 8);
        const std::uint64_t top = number(trailer + 16, 8);
        tableStart_ = number(trailer + 24, 8);
        // Must come before the division below, which a zero size would break; more than 8 bytes
        // would not fit the 64-bit result of number().
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) throw Refused{};
        if (count_ < 1 || top >= count_) throw Refused{};
        if (tableStart_ < magic.size() || tableStart_ > trailer) throw Refused{};
        // Dividing avoids the overflow that count_ * offsetSize_ could have. From here on, each
        // index below count_ has its table entry in front of the trailer.
        if (count_ > (trailer - tableStart_) / offsetSize_) throw Refused{};
        return object(top, 0);
    }

private:
    // `width` big-endian bytes at `at` as an unsigned number.
    std::uint64_t number(std::uint64_t at, std::uint64_t width) const {
        // Checked against the whole input, as the trailer and the offset table are read through
        // here too; span() is the narrower check for object content. Comparing `at` first keeps
        // the subtraction from wrapping. The bytes 01 2C give 300.
        if (at > bytes_.size() || width > bytes_.size() - at) throw Refused{};
        std::uint64_t value = 0;
        for (std::uint64_t i = 0; i < width; ++i)
            value = (value << 8) | bytes_[at + i];
        return value;
    }

    // The bytes [at, at + length) of the object area.
    BytesView span(std::uint64_t at, std::uint64_t length) const {
        if (at > tableStart_ || length > tableStart_ - at) throw Refused{};
        return bytes_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    }

    void spend(std::uint64_t cost) {
        // One unit more than the cost is taken, so even empty texts use up the budget. A 100-byte
        // input starts with 16 * 100 + 262144 = 263744 units, and each visit to an object takes 2
        // of them before its content is charged.
        if (cost >= budget_) throw Refused{};
        budget_ -= cost + 1;
    }

    // The count a marker's low nibble gives, and where the object's content
    // starts: 15 means an integer object follows with the count.
    std::pair<std::uint64_t, std::uint64_t> length(std::uint64_t at, std::uint8_t nibble) const {
        if (nibble != 0xF) return {nibble, at + 1};
        const BytesView marker = span(at + 1, 1);
        if ((marker[0] & 0xF0) != 0x10 || (marker[0] & 0x0F) > 3) throw Refused{};
        // The second nibble is the power of two of the count's width. For 5F 10 14 at offset 8,
        // the width is 1, the count is 20 and the content starts at 11.
        const std::uint64_t width = 1u << (marker[0] & 0x0F);
        span(at + 2, width);
        return {number(at + 2, width), at + 2 + width};
    }

    // The object that `index` names in the offset table.
    std::uint64_t offsetOf(std::uint64_t index) const {
        if (index >= count_) throw Refused{};
        const std::uint64_t at = number(tableStart_ + index * offsetSize_, offsetSize_);
        // An object starts after the magic and before the table, so its marker byte can be read.
        if (at < magic.size() || at >= tableStart_) throw Refused{};
        return at;
    }

    std::uint64_t reference(std::uint64_t at, std::uint64_t i) const {
        span(at, (i + 1) * refSize_);
        return number(at + i * refSize_, refSize_);
    }

    std::string text(std::uint8_t type, std::uint64_t count, std::uint64_t at) {
        if (type == 0x5) {
            // The range is checked before the budget is charged, and the budget before anything is
            // copied. ASCII is already UTF-8, so the bytes are taken as they are.
            const BytesView ascii = span(at, count);
            spend(count);
            for (const std::uint8_t byte : ascii)
                if (byte >= 0x80) throw Refused{};
            return std::string(reinterpret_cast<const char*>(ascii.data()), ascii.size());
        }
        // Here `count` is in 16-bit units, and doubling a huge one would wrap to a small length
        // that passes span().
        if (count > std::numeric_limits<std::uint64_t>::max() / 2) throw Refused{};
        const BytesView units = span(at, count * 2);
        // One unit becomes at most 3 bytes of UTF-8; a surrogate pair becomes 4 for its two units.
        spend(count * 3);
        std::string utf8;
        utf8.reserve(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < units.size(); i += 2) {
            std::uint32_t c = (units[i] << 8) | units[i + 1];
            if (c >= 0xDC00 && c <= 0xDFFF) throw Refused{};  // a low surrogate alone
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 3 >= units.size()) throw Refused{};
                const std::uint32_t low = (units[i + 2] << 8) | units[i + 3];
                if (low < 0xDC00 || low > 0xDFFF) throw Refused{};
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of `i`
                // below passes over the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
            appendUtf8(utf8, static_cast<char32_t>(c));
        }
        return utf8;
    }

    double real(std::uint64_t at, std::uint64_t width) const {
        const std::uint64_t raw = number(at, width);
        // The bits are reinterpreted, not converted: 3F800000 is 1.0. Callers pass a width of 4 or
        // 8 only.
        if (width == 4) return std::bit_cast<float>(static_cast<std::uint32_t>(raw));
        return std::bit_cast<double>(raw);
    }

    nlohmann::json object(std::uint64_t index, std::size_t depth) {
        const std::uint64_t at = offsetOf(index);
        const std::uint8_t marker = span(at, 1)[0];
        const std::uint8_t type = marker >> 4;
        const std::uint8_t nibble = marker & 0x0F;
        spend(1);
        switch (type) {
            case 0x0:
                if (marker == 0x00) return nullptr;
                if (marker == 0x08) return false;
                if (marker == 0x09) return true;
                throw Refused{};
            case 0x1: {
                if (nibble > 4) throw Refused{};
                // Widths of 1, 2 and 4 bytes are unsigned, so a single FF is 255, while 8 bytes
                // are two's complement, so eight FF are -1.
                const std::uint64_t width = 1u << nibble;
                if (width <= 4) return static_cast<std::int64_t>(number(at + 1, width));
                if (width == 8) return static_cast<std::int64_t>(number(at + 1, 8));
                // 128 bits: only what fits an unsigned 64-bit number.
                if (number(at + 1, 8) != 0) throw Refused{};
                const std::uint64_t value = number(at + 9, 8);
                // Values that fit are returned signed, like those of the shorter widths; only 2^63
                // and above come out as unsigned JSON numbers.
                if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return static_cast<std::int64_t>(value);
                return value;
            }
            case 0x2:
                if (nibble != 2 && nibble != 3) throw Refused{};
                span(at + 1, 1u << nibble);
                return real(at + 1, 1u << nibble);
            case 0x3:
                if (marker != 0x33) throw Refused{};
                span(at + 1, 8);
                // A date becomes a plain number of seconds since 1970: a stored 0.0 gives
                // 978307200.
                return appleEpoch + real(at + 1, 8);
            case 0x4: {
                const auto [count, start] = length(at, nibble);
                const BytesView data = span(start, count);
                spend(count);
                return nlohmann::json::binary(std::vector<std::uint8_t>(data.begin(), data.end()));
            }
            case 0x5:
            case 0x6: {
                const auto [count, start] = length(at, nibble);
                return text(type, count, start);
            }
            case 0x8:
                // The value is dropped, but its bytes must still lie inside the object area.
                span(at + 1, nibble + 1u);
                return nullptr;  // a keyed archive's reference: not a value here
            case 0xA:
            case 0xC: {
                // This also ends reference cycles, since a cycle has to pass through containers.
                // With maxDepth_ 1, a top-level array is taken and an array inside it refused.
                if (depth >= maxDepth_) throw Refused{};
                const auto [count, start] = length(at, nibble);
                // Each reference takes at least one byte, so a larger count cannot fit; refusing
                // it here keeps the product below from overflowing.
                if (count > tableStart_) throw Refused{};
                span(start, count * refSize_);
                nlohmann::json array = nlohmann::json::array();
                for (std::uint64_t i = 0; i < count; ++i)
                    array.push_back(object(reference(start, i), depth + 1));
                return array;
            }
            case 0xD: {
                if (depth >= maxDepth_) throw Refused{};
                const auto [count, start] = length(at, nibble);
                if (count > tableStart_) throw Refused{};
                span(start, count * 2 * refSize_);
                nlohmann::json dictionary = nlohmann::json::object();
                for (std::uint64_t i = 0; i < count; ++i) {
                    // All key references come first, then all values: with two entries, the second
                    // key is reference 1 and its value reference 3. Keys are decoded here and not
                    // by object(), so that only texts are taken. A repeated key keeps its last
                    // value.
                    const std::uint64_t keyAt = offsetOf(reference(start, i));
                    const std::uint8_t keyMarker = span(keyAt, 1)[0];
                    const std::uint8_t keyType = keyMarker >> 4;
                    if (keyType != 0x5 && keyType != 0x6) throw Refused{};
                    const auto [keyCount, keyStart] = length(keyAt, keyMarker & 0x0F);
                    std::string key = text(keyType, keyCount, keyStart);
                    dictionary[std::move(key)] = object(reference(start, count + i), depth + 1);
                }
                return dictionary;
            }
            default:
                throw Refused{};
        }
    }

    BytesView bytes_;
    std::size_t maxDepth_;
    std::uint64_t budget_ = 0;
    std::uint64_t offsetSize_ = 0;
    std::uint64_t refSize_ = 0;
    std::uint64_t count_ = 0;
    // End of the object area as well as start of the offset table. Like the sizes above, it is set
    // by read() before any object is visited.
    std::uint64_t tableStart_ = 0;
};

}  // namespace

std::optional<nlohmann::json> readBinary(BytesView bytes, std::size_t maxDepth) {
    try {
        // Only Refused turns into none; other exceptions, such as a failed allocation, pass
        // through. A top-level null is a result holding JSON null, not none.
        return Reader(bytes, maxDepth).read();
    } catch (const Refused&) {
        return std::nullopt;
    }
}

}  // namespace Platform::PropertyList
