#pragma once

#include "tavo_helper/Views/Components/Theme.h"

#include <memory>

class QWidget;

namespace tavo_helper {

class HelperModel;
class HelperImportCentral;
class ImportModel;
class ImportView;

// The holder of the import window: made on the first show with its view and
// one import model, never released when closed, shown again by each later
// call with the same view and model. The app keeps one for the run.
class ImportWindow {
public:
    ImportWindow(Theme& theme, std::shared_ptr<HelperModel> helper);
    ~ImportWindow();
    ImportWindow(const ImportWindow&) = delete;
    ImportWindow& operator=(const ImportWindow&) = delete;

    void show();

    // The window, once made.
    QWidget* window() const { return window_.get(); }
    ImportModel* model() const { return model_.get(); }
    ImportView* view() const { return view_; }

private:
    Theme& theme_;
    std::shared_ptr<HelperModel> helper_;
    std::unique_ptr<HelperImportCentral> central_;
    std::unique_ptr<ImportModel> model_;
    std::unique_ptr<QWidget> window_;
    ImportView* view_ = nullptr;  // owned by the window
};

}  // namespace tavo_helper
