/*
 * Decides what a press does from two elapsed times: with the front at 10.0 s and the last stop at
 * 12.0 s, a press at 13.0 s is refused and one at 13.5 s starts.
 */
#include "ZorurAza/Devices/CaptureControlGuard.h"

#include <chrono>

namespace ZorurAza {
namespace {

double secondsBetween(Platform::SystemTime from, Platform::SystemTime to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

CaptureControlGuard::Verdict CaptureControlGuard::press(bool recording, Platform::SystemTime at) const {
    if (recording) return Verdict::stop;
    // Tested first, so it names the refusal when both limits apply.
    if (secondsBetween(frontSince_, at) < openSettle) return Verdict::tooSoonAfterOpening;
    if (lastStop_ && secondsBetween(*lastStop_, at) < rearm) return Verdict::tooSoonAfterStop;
    return Verdict::start;
}

}  // namespace ZorurAza
