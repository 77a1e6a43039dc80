#pragma once

#include "tavo_helper/Capture/CaptureWindow.h"
#include "tavo_helper/Capture/QuickCapture.h"
#include "tavo_helper/Views/Capture/CaptureView.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

namespace tavo_helper {

// The quick-capture panel: a floating tool window 520 wide that stays above
// other windows. Esc and its close button keep and close.
class CapturePanel : public QWidget, public CaptureWindow {
public:
    CapturePanel(Theme& theme, QuickCapture& capture);

    // The maker the controller takes.
    static QuickCapture::WindowMaker maker(Theme& theme);

    CaptureView* view() const { return view_; }

    bool isVisible() const override { return QWidget::isVisible(); }
    PanelFrame frame() const override;
    void setFrame(PanelFrame frame, FrameChange change) override;
    void centre() override;
    std::optional<PanelFrame> screenFrame() const override;
    void appear() override;
    void dismiss(std::function<bool()> cancelled, std::function<void()> completion) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    Theme& theme_;
    QuickCapture& capture_;
    CaptureView* view_;
    QPointer<QPropertyAnimation> resizing_;
};

}  // namespace tavo_helper
