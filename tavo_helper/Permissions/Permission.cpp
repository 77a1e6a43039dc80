/*
 * Turns both enums into their case names and back. The reverse lookups compare against rawValue,
 * so each spelling stands in one place and the two directions agree.
 */
#include "tavo_helper/Permissions/Permission.h"

namespace tavo_helper {

std::string_view rawValue(Permission permission) {
    switch (permission) {
        case Permission::fullDiskAccess:
            return "fullDiskAccess";
        case Permission::notesAutomation:
            return "notesAutomation";
        case Permission::microphone:
            return "microphone";
        case Permission::mailAndMessages:
            return "mailAndMessages";
    }
    // Only a value outside the enum gets here.
    return "";
}

std::optional<Permission> permissionFrom(std::string_view raw) {
    // The match is exact: "microphone" is found, "Microphone" gives none.
    for (auto permission : allPermissions)
        if (rawValue(permission) == raw) return permission;
    return std::nullopt;
}

bool usesFullDiskAccess(Permission permission) {
    return permission == Permission::fullDiskAccess || permission == Permission::mailAndMessages;
}

std::string_view rawValue(PermissionState state) {
    switch (state) {
        case PermissionState::notAsked:
            return "notAsked";
        case PermissionState::granted:
            return "granted";
        case PermissionState::denied:
            return "denied";
    }
    return "";
}

std::optional<PermissionState> permissionStateFrom(std::string_view raw) {
    // This list stands apart from the enum: a new state has to be added here too, or its name
    // would not read back.
    for (auto state : {PermissionState::notAsked, PermissionState::granted, PermissionState::denied})
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

}  // namespace tavo_helper
