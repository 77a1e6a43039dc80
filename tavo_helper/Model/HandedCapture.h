#pragma once

#include "Platform/Async/Task.h"
#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "tavo_helper/Core/HelperCore.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tavo_helper {

// Keeps what the core's answer to a capture's hand-over adds to its row, as
// listed before the hand-over: the note when the row has none, a transcript
// when the row has none (written by the answer's "by", else "cloud"), and
// each flag the answer sets and the row lacks. Nothing is ever cleared.
// Throws the store's failure.
void keepHanded(ZorurAza::CaptureStore& store, const ZorurAza::CaptureRecord& row, const HelperCore::Handed& answer,
                const std::string& org);

// One capture handed over and the core's answer, not yet kept.
struct HandedAnswer {
    ZorurAza::CaptureRecord row;  // as listed before the hand-over
    HelperCore::Handed answer;
};

// The answers a hand-over pass keeps in one commit. A commit (one fsync)
// costs more than a round trip to the core, so a pass commits this many at
// a time while it goes on handing the next ones over. A fixed number keeps
// the commits of a pass the same from run to run. A crash before a commit
// only hands its captures over again, which the core takes by capture id.
inline constexpr std::size_t handedBatchSize = 64;

// Keeps the answers in order in one transaction of the store's database, on
// a worker thread: all of them or, on the store's failure, none.
Platform::Task<void> keepHandedBatch(std::shared_ptr<ZorurAza::CaptureStore> store, std::vector<HandedAnswer> batch,
                                     std::string org);

}  // namespace tavo_helper
