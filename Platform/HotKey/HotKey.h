#pragma once

#include "Platform/Async/Executor.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Platform {

class Defaults;
class PortalShortcut;
class X11Grab;

// The helper's global shortcut, Ctrl+Alt+Super+N. Where the desktop offers
// global shortcuts through its portal (Wayland desktops, and others that
// have it), the shortcut is asked of the portal, whose desktop may ask the
// person, who may choose another key or decline. Where no portal answers, or
// one answers but binds no key without the person declining, and there is an
// X display of the desktop's own (not Xwayland), the key is grabbed on it.
// Every answer arrives on the main executor, never inside `take` and never
// after the object is gone; nothing blocks while the desktop asks. The
// shortcut lasts while the object lives. A portal that comes late, or
// starts again, is followed: its key replaces a grab taken meanwhile.
//
// A key the desktop once bound and the person then took away stays away:
// the hot key remembers, per desktop, that it had one (in
// $XDG_CONFIG_HOME/tavo-helper/hotkey.json), and after a removal neither
// binds again (which opens Plasma's shortcut settings) nor grabs the key on
// the X display, at this start or a later one, until the desktop gives a
// key again.
class HotKey {
public:
    // The shortcut as the person reads it, where the desktop has no words of its own.
    static constexpr const char* keys = "Ctrl+Alt+Super+N";

    // Why there is no shortcut.
    enum class Refusal {
        taken,        // another program holds the combination on the X display
        declined,     // the desktop asked and the person said no
        unavailable,  // the desktop gives no global shortcuts, or gave no key
        removed,      // the desktop holds no key where it held one: the hot key is off
    };
    struct NotRegistered {
        Refusal refusal;
        std::string reason;  // a sentence for the person, true for this desktop
    };
    struct Answers {
        std::function<void()> pressed;  // each press
        // The shortcut works, pressed as `trigger` says: the desktop's own
        // words when it chose or was told another key, else `keys`. Comes
        // again when the desktop changes the key.
        std::function<void(std::string trigger)> bound;
        // There is no shortcut; also when the desktop takes it back later.
        std::function<void(NotRegistered)> failed;
    };

    // Starts taking the shortcut on the desktop that `environment` describes
    // (its session bus, $DISPLAY, $XDG_SESSION_TYPE, $XDG_CURRENT_DESKTOP;
    // $XDG_CONFIG_HOME or $HOME for what it remembers).
    static std::unique_ptr<HotKey> take(Executor& main, Answers answers,
                                        const std::map<std::string, std::string>& environment);

    ~HotKey();
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    // What the portal is asked for.
    static constexpr const char* shortcutID = "quick-capture";
    static constexpr const char* shortcutDescription = "quick capture";
    static constexpr const char* preferredTrigger = "CTRL+ALT+LOGO+n";
    // The portal session's handle token, the same every run: Plasma keeps the
    // key (and the one the person chose in its settings) under it.
    static constexpr const char* sessionToken = "tavo_helper";

private:
    HotKey(Executor& main, Answers answers);
    // No portal answers: the X display, where there is one to use.
    void withoutPortal();
    // The portal answered but bound no key.
    void withoutPortalKey();
    // Grabs the key on the X display; `unavailableReason` where it does not answer.
    void grabOnDisplay(const char* unavailableReason);
    void fail(Refusal refusal, std::string reason);
    // The desktop holds no key where it held one.
    void removed();
    // What is remembered of this desktop's key: "given", "removed" or none.
    std::string remembered() const;
    std::string memoryKey() const;
    void remember(const char* what);

    Executor& main_;
    Answers answers_;
    std::string display_;
    bool wayland_ = false;
    std::string desktop_;  // $XDG_CURRENT_DESKTOP
    std::unique_ptr<Defaults> memory_;
    std::unique_ptr<PortalShortcut> portal_;
    std::unique_ptr<X11Grab> grab_;
    // Lets a posted step find out that the object went.
    std::shared_ptr<HotKey*> self_;
};

}  // namespace Platform
