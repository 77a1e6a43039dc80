#include "tavo_helper/App/Shell/DeviceOwnerPrompt.h"

#include "Platform/Async/Offload.h"
#include "tavo_helper/Views/Components/DeviceOwnerDialog.h"

namespace tavo_helper {

Platform::Task<HelperModel::OwnerCheck> askDeviceOwner(Theme& theme, Platform::Executor& main,
                                                       Platform::PasswordCheck check) {
    // Whether a check can run at all reads PAM's configuration and loads its
    // modules: off the main thread too.
    auto probe = Platform::offload([check] { return check.unavailable(); });
    auto unavailable = co_await probe;
    DeviceOwnerDialog dialog(
        theme, main, [check](const std::string& password) { return check.check(password); }, std::move(unavailable));
    auto asked = dialog.ask();
    switch (co_await std::move(asked)) {
        case DeviceOwnerDialog::Choice::confirmed:
            co_return HelperModel::OwnerCheck::confirmed;
        case DeviceOwnerDialog::Choice::chosePhrase:
            co_return HelperModel::OwnerCheck::chosePhrase;
        case DeviceOwnerDialog::Choice::refused:
            break;
    }
    co_return HelperModel::OwnerCheck::refused;
}

}  // namespace tavo_helper
