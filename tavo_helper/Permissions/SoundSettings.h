#pragma once

#include "Platform/Desktop/Workspace.h"

#include <array>
#include <filesystem>
#include <optional>

namespace tavo_helper {

// The desktop applications that change the sound input, by desktop-file id,
// in the order they are tried: GNOME's sound panel, pavucontrol, KDE's.
inline constexpr std::array<const char*, 5> soundSettingsIDs{"gnome-sound-panel", "org.pulseaudio.pavucontrol",
                                                             "pavucontrol", "pavucontrol-qt", "kcm_pulseaudio"};

// The desktop file of this desktop's sound settings; none when it has none.
// Blocking (reads the XDG data folders); call it off the main thread.
std::optional<std::filesystem::path> findSoundSettings(Platform::Workspace& workspace);

}  // namespace tavo_helper
