#pragma once

#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>
#include <string>

namespace tavo_helper {

class TavoButton;
class TavoSecret;

// A new grant's set-up texts, shown once: the Claude Code command and the
// entry for an "mcpServers" object, each carrying the secret. "done" (or
// Escape) ends the display; the secret is then gone from the helper.
class SetUpDisplay : public QWidget {
public:
    SetUpDisplay(Theme& theme, const std::string& name, const std::string& secret, std::function<void()> done,
                 QWidget* parent = nullptr);
    ~SetUpDisplay() override;

    TavoSecret& command() { return *command_; }
    TavoSecret& entry() { return *entry_; }
    TavoButton& doneButton() { return *done_; }

private:
    std::function<void()> finish_;
    TavoSecret* command_ = nullptr;
    TavoSecret* entry_ = nullptr;
    TavoButton* done_ = nullptr;
};

}  // namespace tavo_helper
