#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Desktop/PasswordCheck.h"
#include "tavo_helper/Views/Components/Theme.h"

namespace tavo_helper {

// The device-owner check the model asks for before private notes are set up
// without a phrase: the password window over the person's login password.
// Ends when the window ends: true only when the password was confirmed; a
// cancelled task closes the window. Runs on the main executor.
Platform::Task<bool> askDeviceOwner(Theme& theme, Platform::Executor& main, Platform::PasswordCheck check);

}  // namespace tavo_helper
