/*
 * Answers every request to confirm the device's owner with no.
 */
#include "Platform/Desktop/DeviceOwner.h"

namespace Platform {

bool confirmDeviceOwner() { return false; }

}  // namespace Platform
