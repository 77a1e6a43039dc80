#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Capture/CaptureWindow.h"
#include "tavo_helper/Capture/QuickCapture.h"
#include "tavo_helper/Views/Capture/CaptureView.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <optional>
#include <string>

namespace tavo_helper {

// The quick-capture panel: a floating utility window 520 wide that stays
// above other windows and stays when the helper loses the focus. It draws
// its own frame, as the full-size panel it stands for does: no title, no
// minimise or maximise, a close button in the top inset, and its background
// moves it. Esc, its close button and the desktop's close keep and close.
class CapturePanel : public QWidget, public CaptureWindow {
public:
    // `hotKey`: the quick-capture key as the app has it bound now, for the
    // hint; it must outlive the panel.
    CapturePanel(Theme& theme, QuickCapture& capture, Platform::Observable<std::string>& hotKey);

    // The maker the controller takes, for a key that never changes.
    static QuickCapture::WindowMaker maker(Theme& theme, QString hotKey);
    // As above, following the key: the desktop may bind it, or another key,
    // while the panel lives. `hotKey` outlives the controller.
    static QuickCapture::WindowMaker maker(Theme& theme, Platform::Observable<std::string>& hotKey);

    CaptureView* view() const { return view_; }

    bool isVisible() const override { return QWidget::isVisible(); }
    PanelFrame frame() const override;
    void setFrame(PanelFrame frame, FrameChange change) override;
    void centre() override;
    std::optional<PanelFrame> screenFrame() const override;
    void appear() override;
    void dismiss(std::function<bool()> cancelled, std::function<void()> completion) override;
    std::optional<double> cardRoom() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Theme& theme_;
    QuickCapture& capture_;
    CaptureView* view_;
    QPointer<QPropertyAnimation> resizing_;
    // Where the pointer took the panel, while it drags it itself (where the
    // window system cannot move it).
    std::optional<QPoint> dragging_;
};

}  // namespace tavo_helper
