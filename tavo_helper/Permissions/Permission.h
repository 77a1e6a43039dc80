#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tavo_helper {

// The leave the helper's features need from the system, in this order.
enum class Permission { fullDiskAccess, notesAutomation, microphone, mailAndMessages };

inline constexpr std::array<Permission, 4> allPermissions{Permission::fullDiskAccess, Permission::notesAutomation,
                                                          Permission::microphone, Permission::mailAndMessages};

// The case name.
std::string_view rawValue(Permission permission);
// None for a text that names no case.
std::optional<Permission> permissionFrom(std::string_view raw);

// True for the two that read stores Apple keeps behind Full Disk Access.
bool usesFullDiskAccess(Permission permission);

// The state of one permission.
enum class PermissionState { notAsked, granted, denied };

std::string_view rawValue(PermissionState state);
std::optional<PermissionState> permissionStateFrom(std::string_view raw);

}  // namespace tavo_helper
