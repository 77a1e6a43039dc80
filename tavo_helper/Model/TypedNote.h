#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavo_helper {

// One note the person typed, kept as "<id>.json" until the core has it.
struct TypedNote {
    using Time = std::chrono::system_clock::time_point;

    std::string id;                  // a lower-case UUID: the file name and the note's id in the core
    std::optional<std::string> org;  // set by the first pass that knows the organisation
    std::string body;                // exactly as typed

    bool operator==(const TypedNote&) const = default;

    // {"id", "org" (left out when none), "body"}.
    std::string encoded() const;
    // Needs "id" and "body" as texts (the id a plain file name); takes "org"
    // when it is text; ignores other keys. Throws TypedNote::Unreadable.
    static TypedNote decode(const std::string& text);
    // Reads and decodes a file "<id>.json"; the note's id is the file's name
    // whatever the file stores. Throws Unreadable.
    static TypedNote read(const std::filesystem::path& file);

    class Unreadable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };
};

// Writes `note` into `folder` (made private, with its parents, when missing) as
// "<id>.json", replacing an older file in one step. The file's time becomes
// `written` (now when none): the order of the notes is their first writing,
// which a rewrite keeps. Throws std::system_error or
// std::filesystem::filesystem_error.
void writeTyped(const TypedNote& note, const std::filesystem::path& folder,
                std::optional<TypedNote::Time> written = std::nullopt);

// Removes what a write cut off before its rename left in `folder`: the
// hidden ".<id>.json.XXXXXX" files, which no pass would ever read. Each
// failure is logged and skipped.
void removeTypedLeftovers(const std::filesystem::path& folder);

// When the file was first written, or the distant past when that cannot be read.
TypedNote::Time creationDate(const std::filesystem::path& file);

}  // namespace tavo_helper
