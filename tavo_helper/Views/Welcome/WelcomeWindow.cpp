/*
 * Makes the welcome window on the first show and reuses it afterwards, hiding it on close so that
 * the view inside keeps its state.
 */
#include "tavo_helper/Views/Welcome/WelcomeWindow.h"

#include "tavo_helper/Views/Components/WindowFit.h"
#include "tavo_helper/Views/Components/WindowMotion.h"

#include <QApplication>
#include <QVBoxLayout>

namespace tavo_helper {

WelcomeWindow::WelcomeWindow(Theme& theme, HelperModel& model, WelcomeActions actions)
    : theme_(theme), model_(model), actions_(std::move(actions)) {}

WelcomeWindow::~WelcomeWindow() = default;

void WelcomeWindow::show() {
    if (!window_) {
        window_ = std::make_unique<QWidget>(
            nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        window_->setWindowTitle("tavo helper");
        auto actions = actions_;
        // Replaces whatever close action the caller gave, in a copy, so "done" hides this window.
        actions.close = [this] { close(); };
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Ties the window's size to the view's size hint, so it follows when a section or text
        // changes height.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        view_ = new WelcomeView(theme_, model_, std::move(actions), window_.get());
        layout->addWidget(view_);
        window_->adjustSize();
        centerOnScreen(*window_);
    }
    bringForward(*window_, theme_.motion.get());
}

void WelcomeWindow::close() {
    if (window_) window_->hide();
}

}  // namespace tavo_helper
