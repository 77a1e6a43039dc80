#pragma once

#include "tavo_helper/Mail/MailReaderModel.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <memory>

namespace tavo_helper {

class MailReaderView;

// The window "dates in your mail and messages": made at the first show and
// kept for the run. Closing only hides it, so the view's own state (whether
// the found dates are unfolded) survives.
class MailWindow {
public:
    static constexpr const char* title = "dates in your mail and messages";

    MailWindow(Theme& theme, MailReaderModel& model);
    ~MailWindow();
    MailWindow(const MailWindow&) = delete;
    MailWindow& operator=(const MailWindow&) = delete;

    // Makes the window when there is none, refreshes the model (which may
    // start a scan) and brings the window forward.
    void show();

    // None before the first show.
    QWidget* window() const { return window_.get(); }
    MailReaderView* view() const { return view_; }

private:
    Theme& theme_;
    MailReaderModel& model_;
    std::unique_ptr<QWidget> window_;
    MailReaderView* view_ = nullptr;
};

}  // namespace tavo_helper
