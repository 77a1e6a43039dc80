#pragma once

namespace Platform {

// Whether the person at the computer proved they own it, where nothing can
// ask them: no, without a prompt. On Linux the proof is the person's login
// password (PasswordCheck), typed into a window that the app provides.
bool confirmDeviceOwner();

}  // namespace Platform
