#pragma once

#include "tavo_helper/Views/Welcome/WelcomeView.h"

#include <memory>

namespace tavo_helper {

// The one welcome window of the run: made on the first show, never
// released; closing it only hides it, so its view and typed texts last.
class WelcomeWindow {
public:
    // `actions.close` is this window's own; the others are the caller's.
    WelcomeWindow(Theme& theme, HelperModel& model, WelcomeActions actions);
    ~WelcomeWindow();
    WelcomeWindow(const WelcomeWindow&) = delete;
    WelcomeWindow& operator=(const WelcomeWindow&) = delete;

    // Makes the window when absent, then fronts it when visible, else brings
    // it in with the entrance.
    void show();
    // Hides the window (the title-bar button or "done").
    void close();

    // The window, absent until the first show.
    QWidget* window() const { return window_.get(); }
    WelcomeView* view() const { return view_; }

private:
    Theme& theme_;
    HelperModel& model_;
    WelcomeActions actions_;
    std::unique_ptr<QWidget> window_;
    WelcomeView* view_ = nullptr;
};

}  // namespace tavo_helper
