#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo_helper {

// Reads one line of the core's output: a JSON object whose top-level members
// are kept apart, so that the bridge takes the one it needs ("result") by
// moving it and never builds or copies the whole message. It reads strict
// JSON (RFC 8259, UTF-8 checked, as the JSON library reads it) straight from
// the line, and its storage is reused from line to line. The members' names
// are seen in the line's text: keep that text unchanged while finding or
// taking them. A line nested deeper than `maximumDepth` is refused like one
// that does not parse: deep nesting would otherwise cost stack in every
// later copy or destruction.
class CoreLine {
public:
    using Json = nlohmann::json;
    static constexpr std::size_t maximumDepth = 64;

    // False when the line is not a JSON object (or nests too deep).
    bool read(std::string_view line);

    // The members the bridge reads: their places are noted as the line is
    // read, so that each is found without a look at the others.
    enum class Known : std::uint8_t { id, ok, result, error, code, explanation, call, op, progress };

    // The member named `key` (the last of that name), or null.
    Json* find(Known key);
    Json* find(std::string_view key);
    // The whole object, its members moved out of the reader.
    Json take();

private:
    // A key without escapes is seen where it lies in the line; one with
    // escapes is unescaped into storage of its own.
    struct Member {
        std::string_view plainKey;
        std::string escapedKey;
        bool escaped = false;
        Json value;
        std::string_view key() const { return escaped ? std::string_view(escapedKey) : plainKey; }
    };

    bool members();
    void skipSpace();
    bool value(Json& into, std::size_t depth);
    bool object(Json& into, std::size_t depth);
    bool array(Json& into, std::size_t depth);
    bool text(std::string& into);
    // A key: seen in place when it holds no escape, else unescaped into `storage`.
    bool key(std::string_view& plain, std::string& storage, bool& escaped);
    bool escape(std::string& into);
    bool number(Json& into);
    bool literal(std::string_view word);

    static constexpr std::size_t knownCount = static_cast<std::size_t>(Known::progress) + 1;
    static std::optional<Known> known(std::string_view key);

    std::vector<Member> members_;
    std::array<std::size_t, knownCount> places_{};  // 1 + the member's index, 0 for none
    std::size_t count_ = 0;                         // members of the current line
    const char* at_ = nullptr;
    const char* end_ = nullptr;
    std::string key_;  // a nested object's key with escapes, being read
};

}  // namespace tavo_helper
