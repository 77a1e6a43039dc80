/*
 * Builds the JSON payload of an import from the library's folders. Folders are walked in the given
 * order, and each note passes through one local function that adds its stored data and appends it
 * to the list. Without a wanted set the notes stream straight in; with one, heads are read first
 * and the texts are fetched separately and joined by id. Trash and default folders are asked for
 * after the notes, and only a failure to list the trash is survived.
 */
#include "ZorurAzaImport/ImportPayload.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Iso8601.h"
#include "ZorurAzaImport/LibraryError.h"

#include <nlohmann/json.hpp>

namespace ZorurAzaImport {

namespace {

using Json = nlohmann::json;

Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json optionalDate(const std::optional<Platform::SystemTime>& value) {
    return value ? Json(Platform::formatIso8601(*value)) : Json(nullptr);
}

// Takes the note apart: its texts move into the payload, which for a whole
// read holds the person's every note.
Json noteObject(SourceNote&& note, NoteText* text, bool bodyRead) {
    // Starts as an array so that a note without attachments gives an empty list and not null.
    Json attachments = Json::array();
    for (auto& attachment : note.attachments)
        attachments.push_back({{"id", std::move(attachment.id)}, {"name", std::move(attachment.name)}});
    Json object = Json::object();
    object["id"] = note.id;
    object["folder"] = std::move(note.folder);
    object["name"] = std::move(note.name);
    // Both branches name existing strings, so the move takes the chosen one itself. With a
    // separate body the note's own text is ignored.
    object["html"] = std::move(text ? text->html : note.html);
    object["plaintext"] = std::move(text ? text->plaintext : note.plaintext);
    object["created"] = optionalDate(note.created);
    object["modified"] = optionalDate(note.modified);
    object["locked"] = note.locked;
    object["attachments"] = std::move(attachments);
    object["account"] = optionalText(note.account);
    object["bodyRead"] = bodyRead;
    return object;
}

}  // namespace

Json folderObject(const SourceFolder& folder) {
    return {{"id", folder.id},
            {"name", folder.name},
            {"path", folder.path},
            {"count", folder.count},
            {"account", optionalText(folder.account)}};
}

Json buildImportPayload(const std::vector<SourceFolder>& folders, const AppleNotesLibrary& library,
                        const std::optional<std::set<std::string>>& wanted) {
    Json notes = Json::array();
    std::size_t storedBodies = 0;
    // Adds one note; `text` is its body read apart, for a wanted set.
    auto add = [&](SourceNote&& note, NoteText* text, bool bodyRead) {
        std::optional<Platform::Bytes> stored;
        // Must come before the next step, which moves the note's members away. A missing result
        // just leaves the "storedBody" key out.
        if (bodyRead && library.store) stored = library.storedBody(note);
        Json object = noteObject(std::move(note), text, bodyRead);
        if (stored) {
            object["storedBody"] = Platform::base64Encode(*stored);
            ++storedBodies;
        }
        notes.push_back(std::move(object));
    };
    for (const auto& folder : folders) {
        if (!wanted) {
            // A whole read: each note goes into the payload as it is read.
            library.eachNote(folder, [&](SourceNote&& note) { add(std::move(note), nullptr, true); });
            continue;
        }
        std::vector<SourceNote> read = library.heads(folder);
        std::set<std::string> asked;
        // Narrows the wanted ids to those present in this folder. If 2 of 5 wanted ids are here,
        // only those 2 are asked for; if none are, the set is empty and no script runs for the
        // texts.
        for (const auto& head : read)
            if (wanted->contains(head.id)) asked.insert(head.id);
        std::map<std::string, NoteText> texts = library.bodies(folder, asked);
        for (auto& note : read) {
            // An unwanted note is still added, with this flag false, so that its lack of text is
            // not taken for an empty note.
            const bool bodyRead = wanted->contains(note.id);
            NoteText* text = nullptr;
            if (bodyRead) {
                auto found = texts.find(note.id);
                // A text can be absent although the head was just listed, for instance when the
                // note was deleted between the two runs. The whole build fails then.
                if (found == texts.end()) throw LibraryError::shape("a named note came back without its body");
                text = &found->second;
            }
            add(std::move(note), text, bodyRead);
        }
    }
    Platform::log(Platform::LogLevel::info, "import read: apple-events=" + std::to_string(notes.size()) +
                                                " note-store=" + std::to_string(storedBodies));

    // Stays null when the listing fails, which differs from an empty list, meaning that the trash
    // holds no notes.
    Json trashed = nullptr;
    try {
        trashed = library.trashedNoteIDs();
    } catch (const Platform::Cancelled&) {
        // Cancellation has to leave the function; the handler below would swallow it and finish
        // the payload.
        throw;
    } catch (...) {
        // The other members still tell the core what to import.
        Platform::logFailure("import read: trashed notes", std::current_exception());
    }

    Json unfiled = Json::array();
    for (const auto& path : library.unfiledPaths(folders))
        unfiled.push_back(path);

    Json folderObjects = Json::array();
    for (const auto& folder : folders)
        folderObjects.push_back(folderObject(folder));

    return {{"folders", std::move(folderObjects)},
            {"notes", std::move(notes)},
            {"trashed", std::move(trashed)},
            {"unfiled", std::move(unfiled)}};
}

}  // namespace ZorurAzaImport
