#pragma once

#include "Platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ZorurAza {

// A JSON value built by hand and written as compact text whose bytes never
// depend on a serialiser: members stay in the given order (repeated names
// included), no white space, one fixed escaping rule. It only writes; sealed
// JSON is read back with the ordinary parser. There are no reals and no
// Booleans.
class StringifiedJSON {
public:
    struct Member;
    using Array = std::vector<StringifiedJSON>;
    using Object = std::vector<Member>;

    // null. Defined below, where Member is complete: clang reads a member
    // initialiser of the variant at the end of the class, before it is.
    StringifiedJSON();

    // A string; none is written as null.
    static StringifiedJSON string(std::optional<std::string> text);
    // An integer; none is written as null.
    static StringifiedJSON integer(std::optional<std::int64_t> value);
    static StringifiedJSON array(Array elements);
    static StringifiedJSON object(Object members);
    static StringifiedJSON null();

    // The UTF-8 bytes of the compact text: what the sealers seal.
    Platform::Bytes data() const;

private:
    friend std::string writeStringifiedJSON(const StringifiedJSON& value);
    void writeTo(std::string& out) const;

    std::variant<std::optional<std::string>, std::optional<std::int64_t>, Array, Object, std::monostate> value_;
};

struct StringifiedJSON::Member {
    std::string name;
    StringifiedJSON value;
};

inline StringifiedJSON::StringifiedJSON() : value_(std::monostate{}) {}
inline StringifiedJSON StringifiedJSON::null() { return {}; }

// The compact JSON text of `value`.
std::string writeStringifiedJSON(const StringifiedJSON& value);

}  // namespace ZorurAza
