/*
 * Builds the import window on the first show and reuses it afterwards. The first call makes the
 * import central from the helper, the model that works with it, and then the widget holding the
 * view; later calls skip all of that and only bring the same window forward.
 */
#include "tavo_helper/Views/Import/ImportWindow.h"

#include "tavo_helper/Import/HelperImportCentral.h"
#include "tavo_helper/Import/ImportModel.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/WindowFit.h"
#include "tavo_helper/Views/Components/WindowKeys.h"
#include "tavo_helper/Views/Components/WindowMotion.h"
#include "tavo_helper/Views/Import/ImportView.h"

#include <QVBoxLayout>
#include <QWidget>

namespace tavo_helper {

ImportWindow::ImportWindow(Theme& theme, std::shared_ptr<HelperModel> helper)
    : theme_(theme), helper_(std::move(helper)) {}

ImportWindow::~ImportWindow() {
    // The view goes before the model it shows, the model before its road.
    window_.reset();
    // central_ outlives the model: it goes after this body, when the members are destroyed in
    // reverse order of declaration.
    model_.reset();
}

void ImportWindow::show() {
    if (!window_) {
        central_ = std::make_unique<HelperImportCentral>(helper_);
        model_ = std::make_unique<ImportModel>(helper_->executor(), *central_, helper_->defaults());
        window_ = std::make_unique<QWidget>();
        window_->setWindowTitle("import from Apple Notes");
        window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                Qt::WindowMaximizeButtonHint);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Both closures hold the raw window pointer. The layout makes the view a child of that
        // window, so the view does not outlive it.
        view_ = new ImportView(
            theme_, *model_, helper_, [window = window_.get()] { window->close(); },
            [window = window_.get()](const QString& title) { window->setWindowTitle(title); });
        layout->addWidget(view_);
        windowKeys(*window_);
        window_->resize(520, 460);
        centerOnScreen(*window_);
    }
    bringForward(*window_, theme_.motion.get());
}

}  // namespace tavo_helper
