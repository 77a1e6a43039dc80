#pragma once

#include "tavo_helper/Views/Components/Theme.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavo_helper {

class TavoButton;
class TavoText;

// The small about box the menu's "about tavo helper" opens: the mark, the
// helper's name and its version, and a way to close it. One for the run,
// made on the first show, never released; closing it only hides it.
class AboutWindow {
public:
    AboutWindow(Theme& theme, QString version);
    ~AboutWindow();
    AboutWindow(const AboutWindow&) = delete;
    AboutWindow& operator=(const AboutWindow&) = delete;

    // Makes the window when absent, then fronts it when visible, else brings
    // it in with the entrance.
    void show();
    void close();

    // The window, absent until the first show.
    QWidget* window() const { return window_.get(); }
    TavoText* versionText() const { return version_; }
    TavoButton* closeButton() const { return close_; }

private:
    Theme& theme_;
    QString versionLine_;
    std::unique_ptr<QWidget> window_;
    TavoText* version_ = nullptr;
    TavoButton* close_ = nullptr;
};

// The version as the about box reads it: "version 1.2 (7)" with a display
// version, else "build 7"; a build given no number (0) is named by the
// source revision it was made from, "build 5d4152d0c1", and without one the
// line is empty and not shown.
QString aboutVersionLine(const std::optional<std::string>& shortVersion, std::uint64_t build,
                         const std::string& revision);
// The same with the revision this build was made from.
QString aboutVersionLine(const std::optional<std::string>& shortVersion, std::uint64_t build);

}  // namespace tavo_helper
