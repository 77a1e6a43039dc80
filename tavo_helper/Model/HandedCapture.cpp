#include "tavo_helper/Model/HandedCapture.h"

#include <optional>

namespace tavo_helper {

void keepHanded(ZorurAza::CaptureStore& store, const ZorurAza::CaptureRecord& row, const HelperCore::Handed& answer,
                const std::string& org) {
    if (!row.noteID) store.attachNote(row.id, answer.note, org);
    // A transcript the core names no writer for came from the cloud.
    if (!row.rawTranscript && answer.transcript)
        store.markTranscribed(row.id, *answer.transcript, answer.by.value_or("cloud"), std::nullopt);
    if (!row.noteFilled && answer.filled) store.markFilled(row.id);
    if (answer.audioUploaded && !row.audioUploaded) store.markAudioUploaded(row.id);
    if (answer.serverWritten && !row.serverWritten) store.markServerWritten(row.id);
}

}  // namespace tavo_helper
