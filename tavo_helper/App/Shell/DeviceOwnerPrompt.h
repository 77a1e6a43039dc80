#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Desktop/PasswordCheck.h"
#include "tavo_helper/Views/Components/Theme.h"

namespace tavo_helper {

// The device-owner check the model asks for before private notes are set up
// without a phrase: the password window over the person's login password.
// Waits, serving events, until the window ends; true only when the password
// was confirmed. The main thread only.
bool askDeviceOwner(Theme& theme, Platform::Executor& main, const Platform::PasswordCheck& check);

}  // namespace tavo_helper
