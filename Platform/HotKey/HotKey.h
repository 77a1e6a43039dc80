#pragma once

#include "Platform/Async/Executor.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace Platform {

// The helper's global shortcut, Ctrl+Alt+Super+N, grabbed on the X display
// whatever the lock keys (Caps Lock, Num Lock) are. Each press runs the
// action on the main executor. The grab lasts while the object lives.
class HotKey {
public:
    // Why there is no shortcut: another program holds the combination, or
    // the desktop gives programs no global shortcuts (Wayland, no display).
    enum class Refusal { taken, unavailable };
    struct NotRegistered {
        Refusal refusal;
        std::string reason;  // a sentence for the person
    };

    // Grabs the shortcut on the display that `environment` names
    // ($DISPLAY; a Wayland session has none to give).
    static std::variant<std::unique_ptr<HotKey>, NotRegistered> grab(
        Executor& main, std::function<void()> action, const std::map<std::string, std::string>& environment);

    ~HotKey();
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

private:
    struct Display;
    explicit HotKey(std::unique_ptr<Display> display);
    std::unique_ptr<Display> display_;
};

}  // namespace Platform
