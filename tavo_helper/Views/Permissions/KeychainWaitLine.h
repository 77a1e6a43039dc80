#pragma once

#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>

namespace tavo_helper {

class TavoButton;

// Shown while private notes are locked here and no recovery phrase is set:
// the key can only come through the person's other devices. "check again"
// asks the model to read the private-notes state anew; the showing window
// follows what the model then publishes.
class KeychainWaitLine : public QWidget {
public:
    static constexpr const char* line =
        "your private notes are locked with the key on your other devices. it reaches this Mac through iCloud "
        "Keychain once it is turned on here.";

    // `refresh` is the central model's refresh of the private-notes state.
    KeychainWaitLine(Theme& theme, Platform::Executor& main, std::function<Platform::Task<void>()> refresh,
                     QWidget* parent = nullptr);

    TavoButton* checkAgain() const { return button_; }

private:
    std::function<Platform::Task<void>()> refresh_;
    TavoButton* button_;
    Platform::TaskScope scope_;
};

}  // namespace tavo_helper
