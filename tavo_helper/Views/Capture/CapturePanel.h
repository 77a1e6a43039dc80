#pragma once

#include <functional>

#include "tavo_helper/Capture/CaptureWindow.h"
#include "tavo_helper/Capture/QuickCapture.h"
#include "tavo_helper/Views/Capture/CaptureView.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <optional>

namespace tavo_helper {

// The quick-capture panel: a floating utility window 520 wide that stays
// above other windows and stays when the helper loses the focus. It draws
// its own frame, as the full-size panel it stands for does: no title, no
// minimise or maximise, a close button in the top inset, and its background
// moves it. Esc, its close button and the desktop's close keep and close.
class CapturePanel : public QWidget, public CaptureWindow {
public:
    // `hotKey`: the quick-capture key as the app bound it, for the hint.
    CapturePanel(Theme& theme, QuickCapture& capture, const QString& hotKey);

    // The maker the controller takes.
    static QuickCapture::WindowMaker maker(Theme& theme, QString hotKey);
    // As above, with the key read when each panel is made: the desktop may
    // bind it, or another key, after the app has started.
    static QuickCapture::WindowMaker maker(Theme& theme, std::function<QString()> hotKey);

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
