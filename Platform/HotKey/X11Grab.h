#pragma once

#include "Platform/Async/Executor.h"

#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace Platform {

// Ctrl+Alt+Super+N grabbed on an X display's root window, whatever the lock
// keys (Caps Lock, Num Lock) are. Each press runs the action on the main
// executor. The grab lasts while the object lives.
class X11Grab {
public:
    enum class Failure {
        taken,      // another program holds the combination
        noDisplay,  // the display does not answer, or has no N key
    };

    // Grabs on `display` (the form of $DISPLAY). Blocks for a round trip to
    // the display, which is local.
    static std::variant<std::unique_ptr<X11Grab>, Failure> grab(Executor& main, std::function<void()> action,
                                                                const std::string& display);

    ~X11Grab();
    X11Grab(const X11Grab&) = delete;
    X11Grab& operator=(const X11Grab&) = delete;

private:
    struct Display;
    explicit X11Grab(std::unique_ptr<Display> display);
    std::unique_ptr<Display> display_;
};

}  // namespace Platform
