#pragma once

#include "ZorurAza/Capture/CaptureStoreTrouble.h"
#include "tavo_helper/Views/Components/Theme.h"
#include "tavo_helper/Views/StoreProblem/StoreProblemText.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

namespace tavo_helper {

class TavoButton;
class TavoText;

// What the store's window can do.
struct StoreProblemActions {
    std::function<void()> tryAgain;    // opens the store again
    std::function<void()> showFolder;  // shows the store's folder in the file manager
    std::function<void()> quit;        // ends the helper
};

// The window that says the capture store cannot open at start: what
// happened, what the person can do, where the store is, and buttons to try
// again (unless a newer helper made the store), show the folder and quit. Made on the first show; showing it again
// with another trouble changes its words. Closing it only hides it: the
// tray's mark brings it back.
class StoreProblemWindow {
public:
    StoreProblemWindow(Theme& theme, StoreProblemActions actions);
    ~StoreProblemWindow();
    StoreProblemWindow(const StoreProblemWindow&) = delete;
    StoreProblemWindow& operator=(const StoreProblemWindow&) = delete;

    void show(ZorurAza::CaptureStoreTrouble trouble, const std::filesystem::path& store);
    // Shows the window again as it was last shown; nothing before the first show.
    void show();
    void close();

    QWidget* window() const { return window_.get(); }
    const StoreProblemText& text() const { return text_; }
    TavoText* heading() const { return heading_; }
    TavoText* body() const { return body_; }
    TavoText* place() const { return place_; }
    TavoButton* tryAgainButton() const { return tryAgain_; }
    TavoButton* folderButton() const { return folder_; }
    TavoButton* quitButton() const { return quit_; }

private:
    void make();

    Theme& theme_;
    StoreProblemActions actions_;
    StoreProblemText text_;
    std::unique_ptr<QWidget> window_;
    TavoText* heading_ = nullptr;
    TavoText* body_ = nullptr;
    TavoText* place_ = nullptr;
    TavoButton* tryAgain_ = nullptr;
    TavoButton* folder_ = nullptr;
    TavoButton* quit_ = nullptr;
};

}  // namespace tavo_helper
