/*
 * Hosts one AgentsView in a top-level window that is built on the first show and then kept. Each
 * show launches a refresh of the grants in the window's own scope, fits the height if the window
 * isn't visible, and brings it to the front. A window already on screen keeps the size it has.
 */
#include "tavo_helper/Views/Assistants/AgentsWindow.h"

#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/WindowFit.h"
#include "tavo_helper/Views/Components/WindowKeys.h"

#include <QVBoxLayout>

namespace tavo_helper {

AgentsWindow::AgentsWindow(Theme& theme, LocalAgents& agents, HelperModel& model, Platform::Workspace& workspace,
                           AgentsView::KeyWaitLine keyWaitLine)
    : theme_(theme),
      agents_(agents),
      model_(model),
      workspace_(workspace),
      keyWaitLine_(std::move(keyWaitLine)),
      scope_(model.executor()) {}

AgentsWindow::~AgentsWindow() = default;

void AgentsWindow::show() {
    if (!window_) {
        window_ = std::make_unique<QWidget>(
            nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
        window_->setWindowTitle(AgentsView::title);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new AgentsView(theme_, agents_, model_, workspace_, keyWaitLine_, window_.get());
        layout->addWidget(view_);
        windowKeys(*window_);
        // Gives the window its usual size before centring, so the position is worked out from that
        // and not from the later fitted height.
        window_->resize(560, 620);
        centerOnScreen(*window_);
    }
    // Not waited for: the height below is fitted to the content as it stands, and grants that
    // arrive later don't resize the window here.
    scope_.launch(agents_.refresh());
    // Sized from what it shows now, at most the usual 620 high.
    if (!window_->isVisible()) window_->resize(560, fittedHeight(*view_->content(), 560, view_->minimumHeight(), 620));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace tavo_helper
