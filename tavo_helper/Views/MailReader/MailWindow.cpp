#include "tavo_helper/Views/MailReader/MailWindow.h"

#include "tavo_helper/Views/Components/WindowFit.h"
#include "tavo_helper/Views/Components/WindowKeys.h"
#include "tavo_helper/Views/MailReader/MailReaderView.h"

#include <QVBoxLayout>

namespace tavo_helper {

MailWindow::MailWindow(Theme& theme, MailReaderModel& model) : theme_(theme), model_(model) {}

MailWindow::~MailWindow() = default;

void MailWindow::show() {
    if (!window_) {
        window_ = std::make_unique<QWidget>(
            nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
        window_->setWindowTitle(title);
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new MailReaderView(theme_, model_);
        layout->addWidget(view_);
        // Esc closes it and Return presses the focused button, as in the helper's other windows.
        windowKeys(*window_);
        window_->resize(520, 520);
        centerOnScreen(*window_);
    }
    model_.refresh();
    // Sized from what the stage shows now, at most the usual 520 high.
    if (!window_->isVisible()) window_->resize(520, fittedHeight(*view_->content(), 520, 200, 520));
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace tavo_helper
