/*
 * Keeps one popup window with one menu view in it, shown and hidden rather than made anew, and
 * hides it through a wrapped `chosen` when the view reports a chosen row.
 */
#include "tavo_helper/Views/Menu/MenuPanel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tavo_helper {

MenuPanel::MenuPanel(Theme& theme, HelperModel& model, MenuActions actions)
    : window_(std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint)) {
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window follows the view's size hint, so it grows and shrinks as the menu's section
    // changes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // A chosen row closes the menu, as a desktop's menus do, before its
    // window opens: the menu's grab would keep the keyboard from it.
    auto chosen = std::move(actions.chosen);
    actions.chosen = [this, chosen = std::move(chosen)] {
        close();
        if (chosen) chosen();
    };
    view_ = new MenuView(theme, model, std::move(actions), window_.get());
    layout->addWidget(view_);
}

MenuPanel::~MenuPanel() = default;

void MenuPanel::toggle(std::optional<QRect> mark) {
    if (window_->isVisible()) {
        close();
        return;
    }
    // The size is settled before the move, since menuPlacement reckons with width and height.
    window_->adjustSize();
    // screenAt gives null for a mark that lies on no screen.
    QScreen* screen = mark ? QGuiApplication::screenAt(mark->center()) : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    window_->move(menuPlacement(window_->size(), mark, room));
    window_->show();
    window_->raise();
    window_->activateWindow();
    view_->takeKeyboard();
}

void MenuPanel::close() { window_->hide(); }

}  // namespace tavo_helper
