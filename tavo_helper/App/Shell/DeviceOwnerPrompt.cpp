#include "tavo_helper/App/Shell/DeviceOwnerPrompt.h"

#include "tavo_helper/Views/Components/DeviceOwnerDialog.h"

namespace tavo_helper {

Platform::Task<bool> askDeviceOwner(Theme& theme, Platform::Executor& main, Platform::PasswordCheck check) {
    using Outcome = Platform::PasswordCheck::Outcome;
    auto answer = [check](const std::string& password) {
        const auto result = check.check(password);
        const auto outcome = result.outcome == Outcome::confirmed ? DeviceOwnerDialog::Outcome::confirmed
                             : result.outcome == Outcome::refused ? DeviceOwnerDialog::Outcome::refused
                                                                  : DeviceOwnerDialog::Outcome::unavailable;
        return DeviceOwnerDialog::Answer{outcome, result.reason};
    };
    DeviceOwnerDialog dialog(theme, main, std::move(answer), check.unavailable());
    auto asked = dialog.ask();
    co_return co_await std::move(asked);
}

}  // namespace tavo_helper
