#include "tavo_helper/Views/Capture/CapturePanel.h"

#include "tavo_helper/Views/Components/WindowMotion.h"
#include "tavo_helper/Views/Permissions/PermissionCardView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tavo_helper {

namespace {
QRect toRect(PanelFrame frame) {
    return QRect(qRound(frame.x), qRound(frame.y), qRound(frame.width), qRound(frame.height));
}
PanelFrame toFrame(const QRect& rect) {
    return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}
}  // namespace

CapturePanel::CapturePanel(Theme& theme, QuickCapture& capture, Platform::Observable<std::string>& hotKey)
    // A utility window (kept out of the task bar, above the others, never
    // minimised or maximised) without the desktop's frame: the title stays
    // hidden and the panel draws its own close button.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      theme_(theme),
      capture_(capture) {
    setAccessibleName("quick capture");
    // Named for the window list and assistive tools; the name is not drawn.
    setWindowTitle("quick capture");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The controller sets the panel's size; the content never stretches it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    view_ = new CaptureView(
        theme, capture.text, [&capture] { capture.keepAndClose(); }, [&capture] { capture.microphoneTapped(); }, hotKey,
        this);
    layout->addWidget(view_);
    resize(int(QuickCapture::width), int(QuickCapture::height));
}

QuickCapture::WindowMaker CapturePanel::maker(Theme& theme, QString hotKey) {
    // The maker lives as long as the controller, which outlives its panel.
    auto fixed = std::make_shared<Platform::Observable<std::string>>(hotKey.toStdString());
    return [&theme, fixed](QuickCapture& capture) -> std::unique_ptr<CaptureWindow> {
        return std::make_unique<CapturePanel>(theme, capture, *fixed);
    };
}

QuickCapture::WindowMaker CapturePanel::maker(Theme& theme, Platform::Observable<std::string>& hotKey) {
    return [&theme, &hotKey](QuickCapture& capture) -> std::unique_ptr<CaptureWindow> {
        return std::make_unique<CapturePanel>(theme, capture, hotKey);
    };
}

PanelFrame CapturePanel::frame() const { return toFrame(geometry()); }

void CapturePanel::setFrame(PanelFrame frame, FrameChange change) {
    if (resizing_) resizing_->stop();
    if (change == FrameChange::immediate || theme_.motion.get() == Platform::Motion::reduced) {
        setGeometry(toRect(frame));
        return;
    }
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(200);
    animation->setStartValue(geometry());
    animation->setEndValue(toRect(frame));
    resizing_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

std::optional<PanelFrame> CapturePanel::screenFrame() const {
    QScreen* on = screen();
    if (!on) on = QGuiApplication::primaryScreen();
    if (!on) return std::nullopt;
    return toFrame(on->availableGeometry());
}

void CapturePanel::centre() {
    if (auto screen = screenFrame()) {
        const auto size = geometry().size();
        move(qRound(screen->x + (screen->width - size.width()) / 2),
             qRound(screen->y + (screen->height - size.height()) / 2));
    }
}

void CapturePanel::appear() { appearWindow(*this, theme_.motion.get()); }

void CapturePanel::dismiss(std::function<bool()> cancelled, std::function<void()> completion) {
    dismissWindow(*this, theme_.motion.get(), std::move(cancelled), std::move(completion));
}

std::optional<double> CapturePanel::cardRoom() const {
    const QWidget* card = view_->card();
    if (!card) return std::nullopt;
    const auto* column = view_->layout();
    const auto margins = column->contentsMargins();
    const int width = (this->width() > 0 ? this->width() : int(QuickCapture::width)) - margins.left() - margins.right();
    const int cardHeight = card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
    // The card stands where the recording row would: the editor keeps the
    // room it has while a voice note records, and no empty band grows below.
    const int rowHeight = view_->recordingRow()->sizeHint().height();
    return double(std::max(0, cardHeight - rowHeight));
}

void CapturePanel::keyPressEvent(QKeyEvent* event) {
    // Esc keeps and closes; it never discards.
    if (event->key() == Qt::Key_Escape) {
        capture_.keepAndClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CapturePanel::mousePressEvent(QMouseEvent* event) {
    // Presses the content did not take land on the background, which moves
    // the panel: through the window system where it can, else here.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    dragging_ = event->globalPosition().toPoint() - pos();
}

void CapturePanel::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *dragging_);
}

void CapturePanel::mouseReleaseEvent(QMouseEvent* event) {
    dragging_.reset();
    QWidget::mouseReleaseEvent(event);
}

void CapturePanel::closeEvent(QCloseEvent* event) {
    // The close button keeps too; the fade hides the panel.
    event->ignore();
    capture_.keepAndClose();
}

}  // namespace tavo_helper
