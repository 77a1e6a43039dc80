#pragma once

#include <QIcon>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace Platform {

// The helper's mark in the desktop's tray: a StatusNotifierItem over D-Bus,
// or the X11 tray where that is what the desktop has. A left, right or
// middle click calls `clicked` with the mark's place on the screen when the
// tray tells it: on Linux both the primary and the context click open a
// tray mark's menu. The second half of a double click is not a new click.
class TrayMark {
public:
    TrayMark(const QIcon& icon, const QString& toolTip, std::function<void(std::optional<QRect> mark)> clicked);
    ~TrayMark();
    TrayMark(const TrayMark&) = delete;
    TrayMark& operator=(const TrayMark&) = delete;

    // Whether the desktop has a tray to show a mark in.
    static bool available();
    // Whether the mark shows now: the desktop has a tray and the mark is in it.
    bool visible() const;
    // The mark's place on the screen, when the tray tells it.
    std::optional<QRect> geometry() const;
    void setIcon(const QIcon& icon);
    // Whether the tray's activation of this reason counts as a click.
    static bool opensMenu(int activationReason);

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace Platform
