#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Task.h"
#include "Platform/Desktop/PasswordCheck.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/Theme.h"

namespace tavo_helper {

// The device-owner check the model asks for before private notes are set up
// without a phrase: the password window over the person's login password.
// Ends when the window ends, saying whether the password was confirmed, the
// person did not confirm it, or chose a recovery phrase instead; a cancelled
// task closes the window. Runs on the main executor.
Platform::Task<HelperModel::OwnerCheck> askDeviceOwner(Theme& theme, Platform::Executor& main,
                                                       Platform::PasswordCheck check);

}  // namespace tavo_helper
