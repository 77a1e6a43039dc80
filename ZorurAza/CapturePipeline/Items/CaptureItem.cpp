/*
 * Works out what may be shown of a capture from its optional note and its own record, without
 * changing either. The static functions take the note and transcript as arguments, and the member
 * functions pass in the item's own. A private note withholds the text, and whatever strips to
 * nothing is returned as none, not as an empty string.
 */
#include "ZorurAza/CapturePipeline/Items/CaptureItem.h"

#include "ZorurAza/CapturePipeline/Items/CaptureMarkup.h"

#include "Platform/Unicode/UnicodeText.h"

namespace ZorurAza {

namespace {

bool isPrivate(const std::optional<CaptureNote>& note) { return note && note->privacy == Privacy::private_; }

std::optional<std::string> unlessEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string CaptureItem::withoutMarks(std::string_view text) { return CaptureMarkup::withoutMarks(text); }

std::string CaptureItem::stripMarkup(std::string_view text) { return CaptureMarkup::stripMarkup(text); }

bool CaptureItem::showsMark(std::string_view text) { return CaptureMarkup::showsMark(text); }

std::optional<std::string> CaptureItem::shown(const std::optional<CaptureNote>& note,
                                              const std::optional<std::string>& rawTranscript) {
    if (isPrivate(note)) return std::nullopt;
    // A note's own text wins even when it strips to nothing: the transcript
    // is then not shown in its place.
    if (note && note->text) return unlessEmpty(CaptureMarkup::trimmed(CaptureMarkup::withoutMarks(*note->text)));
    // With no note text, the note's body comes before the transcript, even when that body is
    // empty.
    const auto& source = note && note->body ? note->body : rawTranscript;
    if (!source || source->empty()) return std::nullopt;
    return unlessEmpty(CaptureMarkup::stripMarkup(*source));
}

std::optional<std::string> CaptureItem::shownText() const { return shown(note, capture.rawTranscript); }

// True when the shown text is just the transcript. Both sides are trimmed and put in NFC, so an
// accented letter matches whether stored as one code point or two.
bool CaptureItem::heard(const std::optional<CaptureNote>& note, const std::optional<std::string>& rawTranscript) {
    if (isPrivate(note)) return false;
    const auto text = shown(note, rawTranscript);
    if (!text) return false;
    const auto transcript = CaptureMarkup::trimmed(rawTranscript.value_or(""));
    if (transcript.empty()) return false;
    return Platform::normalizeNFC(CaptureMarkup::trimmed(*text)) == Platform::normalizeNFC(transcript);
}

bool CaptureItem::showsHeard() const { return heard(note, capture.rawTranscript); }

bool CaptureItem::locked(const std::optional<CaptureNote>& note) { return isPrivate(note); }

bool CaptureItem::isLocked() const { return locked(note); }

std::optional<std::string> CaptureItem::listLine() const {
    // Needs a standard note, so any other privacy value hides the line.
    if (!note || note->privacy != Privacy::standard || !note->line) return std::nullopt;
    return unlessEmpty(CaptureMarkup::trimmed(CaptureMarkup::withoutMarks(*note->line)));
}

bool CaptureItem::heardNothing() const {
    return capture.state == CaptureState::transcribed &&
           CaptureMarkup::trimmed(capture.rawTranscript.value_or("")).empty();
}

bool CaptureItem::notWrittenOut() const {
    return capture.state == CaptureState::recorded && capture.attempts >= rescueAttempts;
}

// The order decides: a signed-out, unsynced capture reports signIn even if it also waits for AI
// permission, and that wait is reported even for a synced note.
CaptureItem::Holding CaptureItem::holding(SignIn signIn) const {
    if (capture.state == CaptureState::recording) return Holding::none;
    const bool synced = note && note->synced;
    if (signIn == SignIn::signedOut && !synced) return Holding::signIn;
    if (capture.waitsForAIPermission()) return Holding::aiServices;
    if (synced) return Holding::none;
    return Holding::onItsWay;
}

}  // namespace ZorurAza
