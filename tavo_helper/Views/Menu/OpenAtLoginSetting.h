#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>

namespace tavo_helper {

class HelperModel;
class MenuRow;
class SettingSwitch;
class TavoText;

// The switch for opening the helper when the person logs in, with a line
// saying what it is for, or that it waits for the desktop's approval. The
// login item is read again each time the view comes on screen.
class OpenAtLoginSetting : public QWidget {
public:
    // `openLoginItems` opens the desktop's settings of what starts at login;
    // none where the desktop has no such page (then no row leads there).
    OpenAtLoginSetting(Theme& theme, HelperModel& model, std::function<void()> openLoginItems,
                       QWidget* parent = nullptr);

    SettingSwitch& toggle() const { return *toggle_; }
    const TavoText& explanation() const { return *explanation_; }
    MenuRow& approvalRow() const { return *approvalRow_; }

    // Reads the login item and publishes what it says.
    void refresh();

    static constexpr const char* reasonText =
        "so your notes stay up to date and capture is ready without opening tavo helper yourself.";
    static constexpr const char* approvalText = "waiting for your desktop to allow it.";

protected:
    void showEvent(QShowEvent* event) override;

private:
    HelperModel& model_;
    SettingSwitch* toggle_ = nullptr;
    TavoText* explanation_ = nullptr;
    MenuRow* approvalRow_ = nullptr;
    bool hasSettings_ = false;
    Platform::Subscription subscription_;
};

}  // namespace tavo_helper
