#pragma once

namespace Platform {

// Whether the person at the computer proved they own it. Linux has no
// device-owner check (biometrics or the account password) that a desktop
// program may ask for, so the answer is always no, without a prompt.
bool confirmDeviceOwner();

}  // namespace Platform
