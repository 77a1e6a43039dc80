/*
 * Checks at compile time that captureIntent is the record gesture, captureWidget is not, and the
 * raw text "captureIntent" reads back as its case.
 */
#include "ZorurAza/WatchSignIn/WatchOpening.h"

namespace ZorurAza {

static_assert(WatchOpening(WatchOpening::captureIntent).isRecordGesture());
static_assert(!WatchOpening(WatchOpening::captureWidget).isRecordGesture());
static_assert(WatchOpening::fromRawValue("captureIntent") == WatchOpening::captureIntent);

}  // namespace ZorurAza
