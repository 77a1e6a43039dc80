// Strict decoding of the import exchange records: the member names are the
// field names; a missing, null or mistyped required member fails the whole
// answer; unknown members are ignored.
#include "tavo_helper/Core/ImportDecodingError.h"
#include "tavo_helper/Core/ImportPhase.h"
#include "tavo_helper/Core/ImportReport.h"
#include "tavo_helper/Core/ImportSurvey.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavo_helper {

namespace {

using nlohmann::json;

// Gate for required members: a value that is not an object, an absent member and an explicit null
// all throw, so callers receive only a real value. The reference points into the object passed in
// and is valid only as long as that object lives unchanged.
const json& member(const json& object, const char* name) {
    if (!object.is_object()) throw ImportDecodingError("expected an object");
    auto found = object.find(name);
    if (found == object.end() || found->is_null()) throw ImportDecodingError(std::string("no value for ") + name);
    return *found;
}

// Absent and null both give nullptr, which leaves the caller's optional empty. A member that is
// present but of the wrong type still reaches integer() or text() and throws there, so optional
// does not mean lenient. There is no object check here because the library's find() gives end() on
// any other kind of value.
const json* optionalMember(const json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Refuses a number written with a fraction, even 1.0, since the library holds it as floating
// point.
std::int64_t integer(const json& value, const char* name) {
    if (!value.is_number_integer()) throw ImportDecodingError(std::string(name) + " is not an integer");
    // The library's parser keeps non-negative whole numbers as unsigned, so the upper end needs
    // its own check: 9223372036854775807 passes, while 9223372036854775808 throws instead of
    // turning negative in the conversion below. Negative numbers skip the comparison.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ImportDecodingError(std::string(name) + " is too large");
    return value.get<std::int64_t>();
}
std::string text(const json& value, const char* name) {
    if (!value.is_string()) throw ImportDecodingError(std::string(name) + " is not a text");
    return value.get<std::string>();
}
bool boolean(const json& value, const char* name) {
    if (!value.is_boolean()) throw ImportDecodingError(std::string(name) + " is not a Boolean");
    return value.get<bool>();
}
// The element type follows from what the reader returns, so one template serves records and plain
// texts. Order and duplicates are kept and an empty array gives an empty vector, but a single item
// that does not decode throws and discards the whole list.
template <class Read>
auto list(const json& value, const char* name, Read read) {
    if (!value.is_array()) throw ImportDecodingError(std::string(name) + " is not a list");
    std::vector<decltype(read(value))> items;
    for (const auto& item : value)
        items.push_back(read(item));
    return items;
}

// The name is passed twice on purpose: once to find the member, once for the message when its type
// is wrong.
std::int64_t integerOf(const json& object, const char* name) { return integer(member(object, name), name); }
std::string textOf(const json& object, const char* name) { return text(member(object, name), name); }
bool booleanOf(const json& object, const char* name) { return boolean(member(object, name), name); }

// The required texts come first, so an item that is not an object is refused before the optional
// members are looked up.
ImportDifference difference(const json& object) {
    ImportDifference item;
    item.noteID = textOf(object, "noteID");
    item.name = textOf(object, "name");
    item.folder = textOf(object, "folder");
    item.reason = textOf(object, "reason");
    if (auto* delta = optionalMember(object, "delta")) item.delta = integer(*delta, "delta");
    if (auto* detail = optionalMember(object, "detail")) item.detail = text(*detail, "detail");
    if (auto* source = optionalMember(object, "sourceID")) item.sourceID = text(*source, "sourceID");
    return item;
}

// The values fill the struct by position, so this order has to match the field order in
// UnkeptAttachment. Five of the six are texts, and swapping two of them would still compile.
UnkeptAttachment unkeptAttachment(const json& object) {
    return {textOf(object, "noteID"), textOf(object, "note"),     textOf(object, "folder"),
            textOf(object, "file"),   integerOf(object, "bytes"), textOf(object, "reason")};
}

// Filled by position as well: id, name, folder, readable.
LockedNote lockedNote(const json& object) {
    return {textOf(object, "id"), textOf(object, "name"), textOf(object, "folder"), booleanOf(object, "readable")};
}

}  // namespace

// The step's text is taken as it comes, without a check against known steps. An object holding
// only a step decodes, with both counts left empty.
ImportPhase ImportPhase::fromJson(const json& object) {
    ImportPhase phase;
    phase.step = textOf(object, "step");
    if (auto* done = optionalMember(object, "done")) phase.done = integer(*done, "done");
    if (auto* of = optionalMember(object, "of")) phase.of = integer(*of, "of");
    return phase;
}

ImportSurvey ImportSurvey::fromJson(const json& object) {
    ImportSurvey survey;
    survey.folders = integerOf(object, "folders");
    survey.notes = integerOf(object, "notes");
    survey.characters = integerOf(object, "characters");
    survey.locked = integerOf(object, "locked");
    survey.attachments = integerOf(object, "attachments");
    // The list must be present even when there are no locked notes; an empty array is accepted,
    // null is not.
    survey.lockedNotes = list(member(object, "lockedNotes"), "lockedNotes", lockedNote);
    survey.newSinceLastImport = integerOf(object, "newSinceLastImport");
    survey.importedBefore = booleanOf(object, "importedBefore");
    if (auto* reason = optionalMember(object, "firstReadReason"))
        survey.firstReadReason = text(*reason, "firstReadReason");
    const auto& now = member(object, "now");
    if (!now.is_object()) throw ImportDecodingError("now is not an object");
    // Keys are stored as they arrive and neither "open" nor "closed" is demanded here; pick()
    // covers an absent one. Each value must still be an object with all four counts, or the whole
    // survey fails.
    for (const auto& [key, value] : now.items())
        survey.now[key] = Now{integerOf(value, "waiting"), integerOf(value, "readNow"), integerOf(value, "newNow"),
                              integerOf(value, "charactersNow")};
    return survey;
}

// Each readable flag adds 0 or 1, so notes flagged true, false, true give 2.
std::int64_t ImportSurvey::openLocked() const {
    std::int64_t count = 0;
    for (const auto& note : lockedNotes)
        count += note.readable;
    return count;
}

// A key the core did not send gives a record of zeros, so waiting(), readNow() and the other
// counts answer 0 instead of failing.
ImportSurvey::Now ImportSurvey::pick(bool open) const {
    auto found = now.find(open ? "open" : "closed");
    return found == now.end() ? Now{} : found->second;
}

// The report is filled in a local, so a throw at any member leaves the caller with no half-read
// report.
ImportReport ImportReport::fromJson(const json& object) {
    ImportReport report;
    report.sourceNotes = integerOf(object, "sourceNotes");
    report.sourceCharacters = integerOf(object, "sourceCharacters");
    report.importedNotes = integerOf(object, "importedNotes");
    report.importedCharacters = integerOf(object, "importedCharacters");
    report.matchingCharacters = integerOf(object, "matchingCharacters");
    report.newlyImported = integerOf(object, "newlyImported");
    report.alreadyImported = integerOf(object, "alreadyImported");
    report.updated = integerOf(object, "updated");
    report.privateNotes = integerOf(object, "privateNotes");
    report.removed = integerOf(object, "removed");
    report.attachments = integerOf(object, "attachments");
    report.differences = list(member(object, "differences"), "differences", difference);
    report.waiting = list(member(object, "waiting"), "waiting", difference);
    report.heldBack = list(member(object, "heldBack"), "heldBack", difference);
    report.unkept = list(member(object, "unkept"), "unkept", unkeptAttachment);
    // list() hands its reader one argument while text() also wants a name, so the lambda supplies
    // it; a notice of another type is then reported under "notices".
    report.notices = list(member(object, "notices"), "notices", [](const json& item) { return text(item, "notices"); });
    report.success = booleanOf(object, "success");
    report.onlyWaiting = booleanOf(object, "onlyWaiting");
    return report;
}

}  // namespace tavo_helper
