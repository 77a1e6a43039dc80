// Note texts, bodies and lines as the server sends them, and transcripts as
// the store keeps them: any bytes through the markup grammar and the list's
// shown text. Every answer is well-formed UTF-8, removing marks never
// lengthens a text, a text without brackets or "=" keeps no mark to remove,
// and a stripped text has no white space at its ends.
#include "ZorurAza/CapturePipeline/Items/CaptureItem.h"
#include "ZorurAza/CapturePipeline/Items/CaptureMarkup.h"

#include "Platform/Text/LossyUtf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void requireWellFormed(const std::string& text) {
    if (Platform::lossyUtf8(text) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using ZorurAza::CaptureItem;
    using ZorurAza::CaptureMarkup;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto wellFormed = Platform::lossyUtf8(text);

    const auto unmarked = CaptureMarkup::withoutMarks(text);
    requireWellFormed(unmarked);
    if (unmarked.size() > wellFormed.size()) std::abort();
    if (wellFormed.find_first_of("[=") == std::string::npos && unmarked != wellFormed) std::abort();

    const auto stripped = CaptureMarkup::stripMarkup(text);
    requireWellFormed(stripped);
    if (CaptureMarkup::trimmed(stripped) != stripped) std::abort();

    if (CaptureMarkup::showsMark(text) && wellFormed.find("]{") == std::string::npos) std::abort();

    // The same bytes as each of a note's texts and as the transcript.
    ZorurAza::CaptureNote note;
    note.body = std::string(text);
    note.line = std::string(text);
    const std::optional<std::string> transcript(text);
    const auto fromBody = CaptureItem::shown(note, transcript);
    if (fromBody != (stripped.empty() ? std::nullopt : std::optional(stripped))) std::abort();
    note.text = std::string(text);
    const auto fromText = CaptureItem::shown(note, transcript);
    if (fromText) requireWellFormed(*fromText);
    CaptureItem::heard(note, transcript);
    CaptureItem item;
    item.note = note;
    item.capture.rawTranscript = transcript;
    if (const auto line = item.listLine(); line && line != fromText) std::abort();
    item.heardNothing();
    return 0;
}
