/*
 * Reads the notes of an import payload and completes the survey's locked notes or the finished
 * report in place. Lookups go by "id", and a field that is absent or not a text reads as empty.
 */
#include "ImportDetails.h"

#include <string>

namespace ImportDetails {

namespace {

using Json = nlohmann::json;

std::string textOf(const Json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

// The pointer leads into `notes`, so it holds only as long as that array stays unchanged. The
// first match wins.
const Json* noteByID(const Json& notes, const std::string& id) {
    for (const auto& note : notes)
        if (textOf(note, "id") == id) return &note;
    return nullptr;
}

}  // namespace

bool isOpen(const Json& note) { return !textOf(note, "plaintext").empty(); }

void markReadable(Json& lockedNotes, const Json& notes) {
    for (auto& locked : lockedNotes) {
        const auto* note = noteByID(notes, textOf(locked, "id"));
        // The null check comes first: a locked note with no match in `notes` is not readable.
        locked["readable"] = note && isOpen(*note);
    }
}

// Needs "waiting" filled beforehand; entries added later would get no "sourceID".
void describe(Json& report, const Json& notes) {
    for (auto& waiting : report["waiting"])
        waiting["sourceID"] = textOf(waiting, "noteID");
    for (const auto& note : notes) {
        const auto name = textOf(note, "name");
        if (name.find("(shorter)") == std::string::npos || note.value("locked", false)) continue;
        report["differences"].push_back(Json{{"noteID", textOf(note, "id")},
                                             {"name", name},
                                             {"folder", textOf(note, "folder")},
                                             {"reason", "changed on the way"},
                                             {"delta", -3},
                                             {"sourceID", textOf(note, "id")}});
        // One shortened note is enough to undo the success, even when no note waits.
        report["success"] = false;
    }
}

}  // namespace ImportDetails
