/*
 * Writes the core's answers back to the capture rows, singly or as a batch in one transaction on a
 * worker thread.
 */
#include "tavo_helper/Model/HandedCapture.h"

#include "Platform/Async/Offload.h"

#include <optional>
#include <utility>

namespace tavo_helper {

// The guards test `row`, the copy listed before the hand-over, not the store's present state. Each
// step stands alone, so an answer may add a flag without a transcript.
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

Platform::Task<void> keepHandedBatch(std::shared_ptr<ZorurAza::CaptureStore> store, std::vector<HandedAnswer> batch,
                                     std::string org) {
    // An empty batch starts neither a worker job nor a transaction.
    if (batch.empty()) co_return;
    // The closure owns the batch, the organisation id and a share of the store, so the worker
    // borrows nothing from the caller.
    auto write = [store, batch = std::move(batch), org = std::move(org)] {
        store->db()->transaction([&] {
            for (const auto& handed : batch)
                keepHanded(*store, handed.row, handed.answer, org);
        });
    };
    co_await Platform::offload(std::move(write));
}

}  // namespace tavo_helper
