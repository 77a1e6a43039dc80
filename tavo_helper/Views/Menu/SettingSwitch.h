#pragma once

#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>

namespace tavo_helper {

class TavoSwitch;
class TavoText;

// A settings row's switch: its label in the body style, the switch at the
// right. Setting it by hand calls `changed`; `show` sets it without a call.
class SettingSwitch : public QWidget {
public:
    SettingSwitch(Theme& theme, const QString& label, std::function<void(bool)> changed, QWidget* parent = nullptr);

    void show(bool on);
    bool isOn() const;
    TavoSwitch& control() const { return *switch_; }
    const TavoText& label() const { return *label_; }

private:
    TavoText* label_ = nullptr;
    TavoSwitch* switch_ = nullptr;
    bool showing_ = false;
};

}  // namespace tavo_helper
