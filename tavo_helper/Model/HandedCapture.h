#pragma once

#include "ZorurAza/Capture/CaptureRecord.h"
#include "ZorurAza/Capture/CaptureStore.h"
#include "tavo_helper/Core/HelperCore.h"

#include <string>

namespace tavo_helper {

// Keeps what the core's answer to a capture's hand-over adds to its row, as
// listed before the hand-over: the note when the row has none, a transcript
// when the row has none (written by the answer's "by", else "cloud"), and
// each flag the answer sets and the row lacks. Nothing is ever cleared.
// Throws the store's failure.
void keepHanded(ZorurAza::CaptureStore& store, const ZorurAza::CaptureRecord& row, const HelperCore::Handed& answer,
                const std::string& org);

}  // namespace tavo_helper
