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

Json noteObject(const SourceNote& note, const NoteText* text, bool bodyRead) {
    Json attachments = Json::array();
    for (const auto& attachment : note.attachments)
        attachments.push_back({{"id", attachment.id}, {"name", attachment.name}});
    return {{"id", note.id},
            {"folder", note.folder},
            {"name", note.name},
            {"html", text ? text->html : note.html},
            {"plaintext", text ? text->plaintext : note.plaintext},
            {"created", optionalDate(note.created)},
            {"modified", optionalDate(note.modified)},
            {"locked", note.locked},
            {"attachments", std::move(attachments)},
            {"account", optionalText(note.account)},
            {"bodyRead", bodyRead}};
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
    for (const auto& folder : folders) {
        std::vector<SourceNote> read;
        std::map<std::string, NoteText> texts;
        if (wanted) {
            read = library.heads(folder);
            std::set<std::string> asked;
            for (const auto& head : read)
                if (wanted->contains(head.id)) asked.insert(head.id);
            texts = library.bodies(folder, asked);
        } else {
            read = library.notes(folder);
        }
        for (const auto& note : read) {
            const bool bodyRead = !wanted || wanted->contains(note.id);
            const NoteText* text = nullptr;
            if (wanted && bodyRead) {
                auto found = texts.find(note.id);
                if (found == texts.end()) throw LibraryError::shape("a named note came back without its body");
                text = &found->second;
            }
            Json object = noteObject(note, text, bodyRead);
            if (bodyRead && library.store) {
                if (auto stored = library.storedBody(note)) {
                    object["storedBody"] = Platform::base64Encode(*stored);
                    ++storedBodies;
                }
            }
            notes.push_back(std::move(object));
        }
    }
    Platform::log(Platform::LogLevel::info, "import read: apple-events=" + std::to_string(notes.size()) +
                                                " note-store=" + std::to_string(storedBodies));

    Json trashed = nullptr;
    try {
        trashed = library.trashedNoteIDs();
    } catch (const Platform::Cancelled&) {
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
