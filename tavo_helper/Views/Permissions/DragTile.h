#pragma once

#include "Platform/Async/Executor.h"
#include "tavo_helper/Permissions/PermissionWatch.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavo_helper {

// One screen: its whole frame and the part windows may use.
struct ScreenArea {
    QRect frame;
    QRect visible;
};

// Where the tile goes beside the settings window `settings`: 12 points to
// its right (else to its left), its top level with the window's, kept inside
// the usable part of the first screen the window touches (else the main
// screen). None without any screen.
std::optional<QPoint> tileBeside(const QRect& settings, const std::vector<ScreenArea>& screens, QSize tile);
// Where the tile settles when the settings window never shows: 24 points in
// from the right and the bottom of the main screen's usable part.
std::optional<QPoint> tileFallback(const std::vector<ScreenArea>& screens, QSize tile);

// A small floating tile beside the settings window that lists apps with
// Full Disk Access, from which the person drags the helper into that list;
// it closes itself once the permission is granted.
//
// Linux has no such list: no card of this system offers to open one, so the
// app never shows the tile. It is kept whole for the day a desktop has one.
class DragTile {
public:
    struct Surroundings {
        PermissionWatch::Reader read;
        ActivationSource activations;
        // The settings window's frame on screen; none while it is not there.
        std::function<std::optional<QRect>()> settingsFrame;
        // The screens, the main one (with the menu bar or panel) first.
        std::function<std::vector<ScreenArea>()> screens;
    };

    static constexpr int triesAtShow = 12;
    static constexpr Platform::Executor::Clock::duration retryInterval = std::chrono::milliseconds(250);

    DragTile(Platform::Executor& main, Theme& theme, Surroundings surroundings);
    ~DragTile();
    DragTile(const DragTile&) = delete;
    DragTile& operator=(const DragTile&) = delete;

    // Shows the tile beside the settings window and watches the permission.
    void show(Permission permission);
    // Stops the watch and hides the tile; the panel stays for the next show.
    void close();
    void place(int triesLeft);

    QWidget* panel() const { return panel_.get(); }
    const PermissionWatch* watch() const { return watch_.get(); }

    // This system's screens, from Qt.
    static std::vector<ScreenArea> systemScreens();

private:
    void makePanel();

    Platform::Executor& main_;
    Theme& theme_;
    Surroundings surroundings_;
    std::unique_ptr<QWidget> panel_;
    std::unique_ptr<PermissionWatch> watch_;
    std::shared_ptr<DragTile*> self_ = std::make_shared<DragTile*>(this);
};

}  // namespace tavo_helper
