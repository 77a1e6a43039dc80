#include "Platform/HotKey/HotKey.h"

#include "Platform/Defaults/FileDefaults.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/HotKey/PortalShortcut.h"
#include "Platform/HotKey/X11Grab.h"

#include <filesystem>
#include <sstream>
#include <variant>

namespace Platform {

namespace {

const char* const takenReason = "the shortcut Ctrl+Alt+Super+N is taken by another program.";
const char* const declinedReason =
    "the desktop asked about the shortcut for quick capture and it was declined, so no key opens it. the tray menu "
    "opens quick capture.";
const char* const noKeyReason =
    "the desktop gave quick capture no key, so no shortcut opens it. the tray menu opens "
    "quick capture.";
const char* const closedReason =
    "the desktop took back the shortcut for quick capture. the tray menu opens quick capture.";
const char* const waylandReason =
    "this desktop offers apps no global shortcuts, so tavo helper cannot take Ctrl+Alt+Super+N here. the tray menu "
    "opens quick capture.";
const char* const noDisplayReason =
    "there is no X display and no global-shortcuts portal, so tavo helper cannot take Ctrl+Alt+Super+N. the tray "
    "menu opens quick capture.";

// Where the person sets the key again: Plasma names the helper's shortcuts
// after the session's token.
const char* const plasmaRemovedReason =
    "the hot key is off: the desktop holds no key for quick capture. to set one, open Shortcuts in the "
    "desktop's settings and choose \"tavo_helper\". the tray menu opens quick capture.";
const char* const removedReason =
    "the hot key is off: the desktop holds no key for quick capture. to set one, open the desktop's keyboard "
    "shortcut settings. the tray menu opens quick capture.";

constexpr const char* keyGiven = "given";
constexpr const char* keyRemoved = "removed";

std::string valueOf(const std::map<std::string, std::string>& environment, const char* key) {
    auto found = environment.find(key);
    return found == environment.end() ? std::string() : found->second;
}

// The session bus as the environment names it, or the per-user bus socket
// that systemd's user session provides without naming it; none without either.
std::string sessionBus(const std::map<std::string, std::string>& environment) {
    auto address = valueOf(environment, "DBUS_SESSION_BUS_ADDRESS");
    if (!address.empty()) return address;
    const auto runtime = valueOf(environment, "XDG_RUNTIME_DIR");
    std::error_code error;
    if (!runtime.empty() && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error))
        return "unix:path=" + runtime + "/bus";
    return {};
}

// Whether $XDG_CURRENT_DESKTOP (names joined by ':') names `name`.
bool names(const std::string& desktops, const std::string& name) {
    std::istringstream list(desktops);
    std::string one;
    while (std::getline(list, one, ':'))
        if (one == name) return true;
    return false;
}

// The hot key's own memory, a file beside the defaults; where there is no
// home to keep it in, it lasts for the run.
std::unique_ptr<Defaults> memoryIn(const std::map<std::string, std::string>& environment) {
    std::filesystem::path base;
    const auto config = valueOf(environment, "XDG_CONFIG_HOME");
    const auto home = valueOf(environment, "HOME");
    if (!config.empty() && std::filesystem::path(config).is_absolute())
        base = config;
    else if (!home.empty() && std::filesystem::path(home).is_absolute())
        base = std::filesystem::path(home) / ".config";
    if (base.empty()) return std::make_unique<MemoryDefaults>();
    return std::make_unique<FileDefaults>(base / "tavo-helper" / "hotkey.json");
}

}  // namespace

HotKey::HotKey(Executor& main, Answers answers)
    : main_(main), answers_(std::move(answers)), self_(std::make_shared<HotKey*>(this)) {}

HotKey::~HotKey() = default;

std::unique_ptr<HotKey> HotKey::take(Executor& main, Answers answers,
                                     const std::map<std::string, std::string>& environment) {
    std::unique_ptr<HotKey> hotKey(new HotKey(main, std::move(answers)));
    hotKey->display_ = valueOf(environment, "DISPLAY");
    // Under Wayland an X display is the compatibility server's, whose
    // grabs never see the desktop's keys.
    hotKey->wayland_ = valueOf(environment, "XDG_SESSION_TYPE") == "wayland" ||
                       (hotKey->display_.empty() && !valueOf(environment, "WAYLAND_DISPLAY").empty());
    hotKey->desktop_ = valueOf(environment, "XDG_CURRENT_DESKTOP");
    hotKey->memory_ = memoryIn(environment);
    const auto bus = sessionBus(environment);
    if (bus.empty()) {
        main.post([weak = std::weak_ptr<HotKey*>(hotKey->self_)] {
            if (auto self = weak.lock()) (*self)->withoutPortal();
        });
        return hotKey;
    }
    PortalShortcut::Answers portal;
    HotKey* raw = hotKey.get();  // the portal's answers never outlive it
    portal.activated = [raw] { raw->answers_.pressed(); };
    portal.bound = [raw](std::string trigger) {
        // The desktop's key replaces a grab taken while it had none.
        raw->grab_.reset();
        raw->remember(keyGiven);
        raw->answers_.bound(std::move(trigger));
    };
    portal.lacking = [raw](PortalShortcut::Lack why) {
        switch (why) {
            case PortalShortcut::Lack::noPortal:
                // The portal is still followed: it may come later.
                return raw->withoutPortal();
            case PortalShortcut::Lack::declined:
                return raw->fail(Refusal::declined, declinedReason);
            case PortalShortcut::Lack::noKey:
                return raw->withoutPortalKey();
            case PortalShortcut::Lack::keyRemoved:
                return raw->removed();
            case PortalShortcut::Lack::closed:
                return raw->fail(Refusal::unavailable, closedReason);
        }
    };
    const bool hadKey = !hotKey->remembered().empty();
    hotKey->portal_ = std::make_unique<PortalShortcut>(
        main, bus, PortalShortcut::Shortcut{shortcutID, shortcutDescription, preferredTrigger, sessionToken, hadKey},
        std::move(portal));
    return hotKey;
}

void HotKey::withoutPortal() {
    if (grab_) return;
    // The person took the desktop's key away: not worked around on the display.
    if (remembered() == keyRemoved) return removed();
    if (wayland_) return fail(Refusal::unavailable, waylandReason);
    if (display_.empty()) return fail(Refusal::unavailable, noDisplayReason);
    grabOnDisplay(noDisplayReason);
}

void HotKey::withoutPortalKey() {
    // A portal that answers but binds nothing (some desktops' portals on X11)
    // does not stop the grab where the X display is the desktop's own.
    if (remembered() == keyRemoved) return removed();
    if (wayland_ || display_.empty() || grab_) return fail(Refusal::unavailable, noKeyReason);
    grabOnDisplay(noKeyReason);
}

void HotKey::removed() {
    grab_.reset();
    remember(keyRemoved);
    fail(Refusal::removed, names(desktop_, "KDE") ? plasmaRemovedReason : removedReason);
}

// Per desktop: a key one desktop's portal gave says nothing of another's.
std::string HotKey::memoryKey() const { return desktop_.empty() ? "key" : "key on " + desktop_; }

std::string HotKey::remembered() const { return memory_->string(memoryKey()).value_or(""); }

void HotKey::remember(const char* what) {
    if (memory_->string(memoryKey()) != what) memory_->setString(memoryKey(), what);
}

void HotKey::grabOnDisplay(const char* unavailableReason) {
    auto grabbed = X11Grab::grab(main_, answers_.pressed, display_);
    if (auto* grab = std::get_if<std::unique_ptr<X11Grab>>(&grabbed)) {
        grab_ = std::move(*grab);
        answers_.bound(keys);
        return;
    }
    if (std::get<X11Grab::Failure>(grabbed) == X11Grab::Failure::taken) return fail(Refusal::taken, takenReason);
    fail(Refusal::unavailable, unavailableReason);
}

void HotKey::fail(Refusal refusal, std::string reason) { answers_.failed(NotRegistered{refusal, std::move(reason)}); }

}  // namespace Platform
