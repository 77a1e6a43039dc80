/*
 * Runs script commands and turns their JSON answers into folders, notes and saved files. Note
 * lists stream through AnswerListReader one note at a time, while the other answers are parsed
 * whole. Whether a folder is trash or the default one is asked of the database first, and its name
 * decides only when that gives no answer. folders and trashedNoteIDs both go through splitTrash,
 * so one rule divides the listing for both. An answer of the wrong shape throws for notes, bodies
 * and saves, but counts as empty for the folder and trashed-id lists.
 */
#include "ZorurAzaImport/AppleNotesLibrary.h"

#include "ZorurAzaImport/AnswerListReader.h"
#include "ZorurAzaImport/AppleNotesFolders.h"
#include "ZorurAzaImport/LibraryError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace ZorurAzaImport {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// An empty list passes, so a folder without notes or a note without attachments is no error.
bool isListOfObjects(const Json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_object(); });
}

bool isListOfTexts(const Json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
}

// A member of another type counts as missing, so callers have one case to handle.
std::optional<std::string> text(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The same, moved out of an answer that is read once.
std::optional<std::string> takeText(Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    // The member stays in the object with its text gone, so each key can be taken only once.
    return std::move(found->get_ref<std::string&>());
}

// An entry without id, name or path gives nothing and is left out of the listing. The account may
// be absent, and a count that cannot be used stays 0.
std::optional<SourceFolder> folderFrom(const Json& object) {
    auto id = text(object, "id");
    auto name = text(object, "name");
    auto path = text(object, "path");
    if (!id || !name || !path) return std::nullopt;
    SourceFolder folder{*id, *name, *path, 0, text(object, "account")};
    if (auto count = object.find("count"); count != object.end() && count->is_number()) {
        if (count->is_number_float()) {
            // Read as an integer, as a count of notes is; a fraction or a
            // value past the 64-bit range is no count.
            const double value = count->get<double>();
            // The bounds lie just inside the 64-bit limit of about 9.22e18, because casting a
            // double beyond it is undefined.
            if (value >= -9.2e18 && value <= 9.2e18) folder.count = static_cast<std::int64_t>(value);
        } else if (count->is_number_unsigned()) {
            // The parser stores integers without a minus sign as unsigned, so an ordinary count
            // such as 12 comes this way.
            const auto value = count->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(INT64_MAX)) folder.count = static_cast<std::int64_t>(value);
        } else {
            folder.count = count->get<std::int64_t>();
        }
    }
    return folder;
}

std::optional<Platform::SystemTime> date(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return Platform::parseIso8601(found->get_ref<const std::string&>(), Platform::FractionalSeconds::required);
}

enum class TextRead { asked, notAsked };

// Takes the note's texts out of `object`, which is not read again.
SourceNote noteFrom(Json& object, const SourceFolder& folder, TextRead read) {
    auto id = takeText(object, "id");
    // The id is the one member a note cannot do without; the others fall back to empty text, no
    // date or their defaults.
    if (!id) throw LibraryError::shape("note without id");
    SourceNote note;
    note.id = std::move(*id);
    note.name = takeText(object, "name").value_or("");
    // Path and account come from the folder that was asked about, not from the answer.
    note.folder = folder.path;
    note.account = folder.account;
    if (read == TextRead::asked) {
        note.html = takeText(object, "body").value_or("");
        note.plaintext = takeText(object, "plaintext").value_or("");
    }
    note.created = date(object, "created");
    note.modified = date(object, "modified");
    if (auto locked = object.find("locked"); locked != object.end() && locked->is_boolean())
        note.locked = locked->get<bool>();
    // One item that is no object makes the whole list count as absent. An attachment without a
    // name is called "attachment".
    if (auto attachments = object.find("attachments"); attachments != object.end() && isListOfObjects(*attachments)) {
        for (const auto& attachment : *attachments)
            note.attachments.push_back(
                {text(attachment, "id").value_or(""), text(attachment, "name").value_or("attachment")});
    }
    return note;
}

// Runs the command and gives each note to `take` while the answer is still being read. When this
// throws, `take` may already have had the notes before the bad one, so a caller must not treat
// them as the full folder.
void eachNote(const AppleNotesLibrary& library, const char* command, const SourceFolder& folder, TextRead read,
              const std::function<void(SourceNote&&)>& take) {
    // Each note is taken apart as soon as it is read: the answer of a large
    // folder is never held whole, neither as text nor as a tree.
    std::exception_ptr failure;
    AnswerListReader reader([&](Json& object) {
        // After a failure the remaining notes are skipped, but the read goes on to the end so that
        // the shape of the whole list can still be judged.
        if (failure) return;
        try {
            take(noteFrom(object, folder, read));
        } catch (const LibraryError&) {
            // Kept for after the read: an answer that is no list of objects,
            // or no JSON, says so first.
            failure = std::current_exception();
        }
    });
    library.runScript({command, folder.id},
                      [&](AnswerStream& answer) { return Json::sax_parse(answer.begin(), answer.end(), &reader); });
    if (!reader.listOfObjects()) throw LibraryError::shape(command);
    if (failure) std::rethrow_exception(failure);
}

// Gathers the streamed notes; a failure anywhere throws, so a partial list is never returned.
std::vector<SourceNote> noteList(const AppleNotesLibrary& library, const char* command, const SourceFolder& folder,
                                 TextRead read) {
    std::vector<SourceNote> notes;
    eachNote(library, command, folder, read, [&](SourceNote&& note) { notes.push_back(std::move(note)); });
    return notes;
}

std::vector<SourceFolder> listedFolders(const AppleNotesLibrary& library) {
    const Json answer = library.runScript({"folders", library.onlyFolder.value_or("")});
    std::vector<SourceFolder> folders;
    if (!isListOfObjects(answer)) return folders;
    for (const auto& object : answer)
        if (auto folder = folderFrom(object)) folders.push_back(std::move(*folder));
    return folders;
}

// "Work" with the path "Work" is at the top; with the path "Home/Work" it is not.
bool topLevel(const SourceFolder& folder) { return folder.path == folder.name; }

// Asks the database a folder question; none when there is no database, the
// id is not one of its folder ids, or the question fails.
template <class Question>
std::optional<bool> askStore(const AppleNotesLibrary& library, const SourceFolder& folder, Question question) {
    if (!library.store) return std::nullopt;
    auto parsed = NoteStoreStyles::parseObjectID(folder.id, "ICFolder");
    if (!parsed) return std::nullopt;
    try {
        return question(*library.store, *parsed);
    } catch (const NoteStoreStyles::Failure&) {
        // Without Full Disk Access or for another store, the names decide.
        return std::nullopt;
    }
}

// Whether `path` lies inside `folder`, going by the names alone.
bool inside(const fs::path& path, const fs::path& folder) {
    // Compares whole path parts, which a plain prefix test would not. For the folder /tmp/x,
    // /tmp/x/a.png gives a.png and passes, while /tmp/x2/a.png gives ../x2/a.png and /tmp/x/../y
    // gives ../y, so both are refused.
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    // Empty means the paths have no common base, such as one absolute and one relative; a dot is
    // the folder itself.
    if (relative.empty() || relative == ".") return false;
    return *relative.begin() != "..";
}

}  // namespace

std::vector<SourceFolder> AppleNotesLibrary::folders() const { return splitTrash(listedFolders(*this)).kept; }

// The notes without their texts: html and plaintext keep their defaults.
std::vector<SourceNote> AppleNotesLibrary::heads(const SourceFolder& folder) const {
    return noteList(*this, "heads", folder, TextRead::notAsked);
}

std::vector<SourceNote> AppleNotesLibrary::notes(const SourceFolder& folder) const {
    return noteList(*this, "notes", folder, TextRead::asked);
}

void AppleNotesLibrary::eachNote(const SourceFolder& folder, const std::function<void(SourceNote&&)>& take) const {
    // The qualified name is needed, since inside the class eachNote alone finds the member and
    // hides the function above.
    ZorurAzaImport::eachNote(*this, "notes", folder, TextRead::asked, take);
}

std::map<std::string, NoteText> AppleNotesLibrary::bodies(const SourceFolder& folder,
                                                          const std::set<std::string>& ids) const {
    std::map<std::string, NoteText> texts;
    // No script is run when nothing is asked for.
    if (ids.empty()) return texts;
    std::string joined;
    for (const auto& id : ids) {  // a std::set is in ascending order
        // The ids travel as one argument: b and a are sent as "a,b".
        if (!joined.empty()) joined += ',';
        joined += id;
    }
    Json answer = runScript({"bodies", folder.id, joined});
    if (!isListOfObjects(answer)) throw LibraryError::shape("bodies");
    for (auto& object : answer) {
        auto id = text(object, "id");
        // An entry without an id is passed over here, where noteFrom throws. An asked id that the
        // answer leaves out is missing from the map, so callers must look it up rather than assume
        // it.
        if (!id) continue;
        texts[*id] = {takeText(object, "body").value_or(""), takeText(object, "plaintext").value_or("")};
    }
    return texts;
}

std::vector<std::string> AppleNotesLibrary::trashedNoteIDs() const {
    std::vector<std::string> ids;
    for (const auto& folder : splitTrash(listedFolders(*this)).trash) {
        const Json answer = runScript({"ids", folder.id});
        // A folder whose answer is no list of texts adds nothing, and the other folders are still
        // read.
        if (!isListOfTexts(answer)) continue;
        for (const auto& id : answer)
            ids.push_back(id.get<std::string>());
    }
    return ids;
}

std::set<std::string> AppleNotesLibrary::unfiledPaths(const std::vector<SourceFolder>& folders) const {
    std::set<std::string> paths;
    for (const auto& folder : folders) {
        auto isDefault = askStore(*this, folder,
                                  [](const NoteStoreStyles& store, const ObjectID& id) { return store.isDefault(id); });
        // The name rule applies only when the store gives no answer: its no stands even for a
        // top-level folder called "Notes".
        if (isDefault.value_or(topLevel(folder) && folder.name == "Notes")) paths.insert(folder.path);
    }
    return paths;
}

std::vector<std::optional<fs::path>> AppleNotesLibrary::saveAttachments(const std::string& noteID,
                                                                        const fs::path& folder) const {
    fs::create_directories(folder);
    const Json answer = runScript({"save", noteID, folder.string()});
    if (!answer.is_array()) throw LibraryError::shape("save");
    // One result for each entry, in the answer's order, with none for a refused one. Dropping
    // those instead would shift the later files to the wrong places.
    std::vector<std::optional<fs::path>> saved;
    saved.reserve(answer.size());
    for (const auto& entry : answer) {
        // Only a file inside the asked folder is the save's: any other path
        // would hand the caller a file that the import must not read.
        if (entry.is_string() && inside(entry.get<std::string>(), folder))
            saved.emplace_back(entry.get<std::string>());
        else
            saved.emplace_back(std::nullopt);
    }
    return saved;
}

// No database, an id that is not one of its note ids and a failed read all give none, so the
// caller cannot tell them apart.
std::optional<Platform::Bytes> AppleNotesLibrary::storedBody(const SourceNote& note) const {
    if (!store) return std::nullopt;
    auto parsed = NoteStoreStyles::parseObjectID(note.id, "ICNote");
    if (!parsed) return std::nullopt;
    try {
        return store->storedBody(*parsed);
    } catch (const NoteStoreStyles::Failure&) {
        return std::nullopt;
    }
}

AppleNotesLibrary::TrashSplit AppleNotesLibrary::splitTrash(const std::vector<SourceFolder>& folders) const {
    // The roots are found in a pass of their own, since a subfolder may be listed before the trash
    // folder that holds it. The pointers refer into `folders`, which must not change while they
    // are in use.
    std::vector<const SourceFolder*> roots;
    for (const auto& folder : folders) {
        auto isTrash =
            askStore(*this, folder, [](const NoteStoreStyles& store, const ObjectID& id) { return store.isTrash(id); });
        if (isTrash.value_or(topLevel(folder) && AppleNotesFolders::trashNames().contains(folder.name)))
            roots.push_back(&folder);
    }
    TrashSplit split;
    for (const auto& folder : folders) {
        const bool trashed = std::any_of(roots.begin(), roots.end(), [&](const SourceFolder* root) {
            // The slash keeps similar names apart: the root "Recently Deleted" takes "Recently
            // Deleted/Old" but not "Recently Deleted 2". The root's own path lacks the slash, so
            // it is matched by id.
            return folder.id == root->id || folder.path.starts_with(root->path + "/");
        });
        (trashed ? split.trash : split.kept).push_back(folder);
    }
    return split;
}

}  // namespace ZorurAzaImport
