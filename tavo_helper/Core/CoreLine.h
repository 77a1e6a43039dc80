#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo_helper {

// Reads one line of the core's output: a JSON object whose top-level members
// are kept apart, so that the bridge takes the one it needs ("result") by
// moving it and never builds or copies the whole message. Its storage is
// reused from line to line. A line nested deeper than `maximumDepth` is
// refused like one that does not parse: deep nesting would otherwise cost
// stack in every later copy or destruction.
class CoreLine {
public:
    using Json = nlohmann::json;
    static constexpr std::size_t maximumDepth = 64;

    // False when the line is not a JSON object (or nests too deep).
    bool read(std::string_view line);

    // The member named `key` (the last of that name), or null.
    Json* find(std::string_view key);
    // The whole object, its members moved out of the reader.
    Json take();

    // Parser events (nlohmann's SAX interface).
    bool null();
    bool boolean(bool value);
    bool number_integer(Json::number_integer_t value);
    bool number_unsigned(Json::number_unsigned_t value);
    bool number_float(Json::number_float_t value, const std::string&);
    bool string(std::string& value);
    bool binary(Json::binary_t& value);
    bool start_object(std::size_t);
    bool key(std::string& value);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array();
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&);

private:
    struct Member {
        std::string key;
        Json value;
    };
    // Places a value where the parser is: a new member's value, or inside
    // the object or array being built.
    Json* place(Json value);
    bool open(Json value);
    bool close();

    std::vector<Member> members_;
    std::size_t count_ = 0;    // members of the current line
    std::vector<Json*> open_;  // containers being built below the top level
    std::size_t depth_ = 0;    // 1 inside the top-level object
    std::string pendingKey_;   // key of a member below the top level
};

}  // namespace tavo_helper
