#pragma once

#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>

namespace tavo_helper {

class TavoButton;

// Shown while private notes are locked here and no recovery phrase is set.
// The key lives in this computer's keyring only and never arrives from the
// person's other devices: a recovery phrase set on one of them opens it here. "check again"
// asks the model to read the private-notes state anew; the showing window
// follows what the model then publishes.
class KeychainWaitLine : public QWidget {
public:
    static constexpr const char* line =
        "your private notes are locked with the key on your other devices, and it does not reach this computer by "
        "itself. set a recovery phrase in tavo on one of them, then open private notes here with it.";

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
