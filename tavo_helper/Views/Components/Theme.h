#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Qt/Appearance.h"

namespace tavo_helper {

// What components follow from their surroundings: the appearance and Reduce
// Motion, published by the desktop settings in the app and set by hand in
// tests. Both must outlive every component made with them.
struct Theme {
    Platform::Observable<Platform::Appearance>& appearance;
    Platform::Observable<Platform::Motion>& motion;
};

}  // namespace tavo_helper
