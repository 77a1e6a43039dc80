#pragma once

#include "Platform/Files/UniqueFd.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
// which a rewrite keeps. Throws TypedFolder::NotOurs when the folder is not
// the helper's own, else std::system_error or
// std::filesystem::filesystem_error.
void writeTyped(const TypedNote& note, const std::filesystem::path& folder,
                std::optional<TypedNote::Time> written = std::nullopt);

// The folder of typed notes, held open. It is the helper's own only when it
// is a real folder (not a link) that this user owns: notes found anywhere
// else would be handed over and removed. Every file in it is reached through
// the handle, never by its path again.
class TypedFolder {
public:
    class NotOurs : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // None when there is no folder yet. Throws NotOurs, or std::system_error
    // when it cannot be opened.
    static std::optional<TypedFolder> open(const std::filesystem::path& folder);

    struct Entry {
        std::string name;
        // When the file was first written; the distant past when that
        // cannot be read.
        TypedNote::Time created;
    };
    // The notes' files, named "<id>.json" (that extension exactly), oldest
    // first, equal times by name. A name that is not UTF-8 cannot be told to
    // the core: it is skipped with a log line and left for a person.
    std::vector<Entry> notes() const;

    // Reads and decodes one entry's file; the note's id is the file's name.
    // Throws TypedNote::Unreadable.
    TypedNote read(const std::string& name) const;

    // Removes a note's file once the core has it. Throws std::system_error.
    void remove(const std::string& name) const;

    // Removes what a write cut off before its rename left: the hidden
    // ".<id>.json.XXXXXX" files, which no pass would ever read. Each failure
    // is logged and skipped.
    void removeLeftovers() const;

private:
    explicit TypedFolder(Platform::UniqueFd fd) : fd_(std::move(fd)) {}
    Platform::UniqueFd fd_;
};

}  // namespace tavo_helper
