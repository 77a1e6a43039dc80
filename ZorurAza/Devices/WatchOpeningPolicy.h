#pragma once

#include "ZorurAza/WatchSignIn/WatchOpening.h"

namespace ZorurAza {

// Whether opening the capture screen starts a recording by itself.
namespace WatchOpeningPolicy {

// The defaults key (a Boolean) of "start recording as soon as it opens".
inline constexpr const char* startOnOpenKey = "startRecordingOnOpen";

// The setting starts every opening; without it only the record gesture does.
constexpr bool startsRecording(WatchOpening opening, bool startOnOpen) {
    return startOnOpen || opening.isRecordGesture();
}

}  // namespace WatchOpeningPolicy

}  // namespace ZorurAza
