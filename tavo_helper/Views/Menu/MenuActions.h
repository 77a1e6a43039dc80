#pragma once

#include "Platform/Async/Observable.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tavo_helper {

class BrowserAppleSignIn;

// The update controller as the menu reads it; absent when updates are off.
struct MenuUpdates {
    // A new version is ready to install.
    Platform::Observable<bool>& ready;
    // The version, as "short (build)"; none when the build has no version.
    std::optional<std::string> versionText;
    // Installs the ready version (or, when it cannot, checks with its own
    // interface); checks for a new version.
    std::function<void()> installNow;
    std::function<void()> checkForUpdates;
};

// What the menu opens and asks of the app beyond the model. Each absent
// action makes its row do nothing.
struct MenuActions {
    // The quick-capture key as the person reads it, as the app bound it;
    // empty when none is bound.
    QString hotKey;
    std::function<void()> quickCapture;
    std::function<void()> showImport;
    std::function<void()> showMail;
    std::function<void()> showAgents;
    std::function<void()> about;
    std::function<void()> quit;
    // Opens the desktop's own settings of what starts at login; none: the
    // desktop has no such place to send the person to.
    std::function<void()> openLoginItems;
    // Called after a row that opens something or acts on the app was
    // chosen, so the panel the menu shows in closes.
    std::function<void()> chosen;
    // The line shown while the private-notes key is awaited from the
    // person's other devices.
    std::function<QWidget*(QWidget* parent)> keychainWaitLine;
    std::optional<MenuUpdates> updates;
    BrowserAppleSignIn* browser = nullptr;
    // The date the last-update line is measured against; none: the system's.
    std::function<std::chrono::system_clock::time_point()> now;
};

}  // namespace tavo_helper
