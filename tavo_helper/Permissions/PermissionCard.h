#pragma once

#include "tavo_helper/Permissions/Permission.h"

#include <optional>
#include <string>

namespace tavo_helper {

// Where this desktop lets the person change a permission. Linux has one
// such place at most: the desktop's sound settings, for the microphone.
enum class SettingsPlace { none, soundSettings };

// What a window shows while a feature waits for a permission: what it is
// for, what the button does, and what still works without it.
struct PermissionCard {
    // What the button does: ask (the helper asks the system), open the
    // place where the permission is changed, or nothing: on Linux a card
    // whose place does not exist has no button.
    enum class Action { ask, openSettings, none };

    std::string title;
    std::string body;
    Action action = Action::none;
    std::string actionLabel;  // empty when there is no button
    std::string stillWorks;

    // The card for a permission in a state; none for granted. `place` is
    // where this desktop changes the permission (for the microphone, the
    // sound settings when the desktop has them).
    static std::optional<PermissionCard> make(Permission permission, PermissionState state,
                                              SettingsPlace place = SettingsPlace::none);

    bool operator==(const PermissionCard&) const = default;
};

// The line beside the button while a window waits for the person.
inline constexpr const char* waitingLine = "waiting for the change";

}  // namespace tavo_helper
