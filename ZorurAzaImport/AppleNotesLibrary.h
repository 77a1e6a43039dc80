#pragma once

#include "Platform/Bytes.h"
#include "ZorurAzaImport/AnswerStream.h"
#include "ZorurAzaImport/NoteStoreStyles.h"
#include "ZorurAzaImport/SourceFolder.h"
#include "ZorurAzaImport/SourceNote.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace ZorurAzaImport {

// A note's text as Apple Notes gives it.
struct NoteText {
    std::string html;
    std::string plaintext;

    bool operator==(const NoteText&) const = default;
};

// Reads Apple Notes through its scripting interface (one osascript run per
// operation, blocking until it ends) and, where it can be read, its database.
// Keeps nothing between calls; runs may overlap.
//
// Every operation throws LibraryError, the platform's file and process
// errors (std::system_error, std::filesystem::filesystem_error), and
// Platform::Cancelled when `stop` was asked to stop while the script ran.
struct AppleNotesLibrary {
    static constexpr const char* defaultOsascript = "/usr/bin/osascript";

    // When set, only folders of this name (in every account) are listed, each
    // with the folders inside it.
    std::optional<std::string> onlyFolder;
    // Apple Notes' database, asked about trash and default folders and stored
    // note data; every failing question falls back on the name rules.
    std::optional<NoteStoreStyles> store;
    // The program that runs the script.
    std::filesystem::path osascript = defaultOsascript;
    // The helper's shutdown: a stop request kills a running script, so a hung
    // Apple Notes never outlives the helper. Runs have no time limit.
    std::stop_token stop;

    // Every folder except the trash and everything below it, in order.
    std::vector<SourceFolder> folders() const;
    // The folder's notes without their text.
    std::vector<SourceNote> heads(const SourceFolder& folder) const;
    // The folder's notes with their text.
    std::vector<SourceNote> notes(const SourceFolder& folder) const;
    // The same notes handed to `take` one by one as the answer streams in,
    // none of them kept here; throws as `notes` does, possibly after some
    // notes were handed on.
    void eachNote(const SourceFolder& folder, const std::function<void(SourceNote&&)>& take) const;
    // The text of the named notes found in the folder; runs nothing for none.
    std::map<std::string, NoteText> bodies(const SourceFolder& folder, const std::set<std::string>& ids) const;
    // The ids of every note in the trash folders.
    std::vector<std::string> trashedNoteIDs() const;
    // The paths of those folders that are default folders; runs nothing.
    std::set<std::string> unfiledPaths(const std::vector<SourceFolder>& folders) const;
    // Saves the note's attachments into `folder` (made with its parents) as
    // files named 0, 1, 2...; one entry per attachment, none where the save
    // was refused or answered a path outside `folder`.
    std::vector<std::optional<std::filesystem::path>> saveAttachments(const std::string& noteID,
                                                                      const std::filesystem::path& folder) const;
    // The note's stored data from the database; none on any failure.
    std::optional<Platform::Bytes> storedBody(const SourceNote& note) const;

    struct TrashSplit {
        std::vector<SourceFolder> kept;
        std::vector<SourceFolder> trash;
    };
    TrashSplit splitTrash(const std::vector<SourceFolder>& folders) const;

    // Runs the script with `arguments` (the command first) in a fresh private
    // working folder, removed afterwards, and gives its answer parsed as JSON.
    nlohmann::json runScript(const std::vector<std::string>& arguments) const;
    // The same, handing the answer to `parse` as it streams in (so that it
    // need not be held whole); `parse` gives false for an answer that is no
    // JSON. Throws the same errors.
    void runScript(const std::vector<std::string>& arguments,
                   const std::function<bool(AnswerStream& answer)>& parse) const;
};

}  // namespace ZorurAzaImport
