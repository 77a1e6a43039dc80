#pragma once

#include "tavo_helper/Views/Menu/MenuView.h"

#include <memory>
#include <optional>

namespace tavo_helper {

// The small panel the menu shows in: a frameless popup that closes when the
// person clicks elsewhere or chooses a row, holding one MenuView for the run.
class MenuPanel {
public:
    MenuPanel(Theme& theme, HelperModel& model, MenuActions actions);
    ~MenuPanel();
    MenuPanel(const MenuPanel&) = delete;
    MenuPanel& operator=(const MenuPanel&) = delete;

    // Opens the panel below the mark (see menuPlacement), or closes it when open.
    void toggle(std::optional<QRect> mark);
    void close();
    QWidget& window() const { return *window_; }
    MenuView& view() const { return *view_; }

private:
    std::unique_ptr<QWidget> window_;
    MenuView* view_ = nullptr;
};

}  // namespace tavo_helper
