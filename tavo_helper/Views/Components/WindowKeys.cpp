#include "tavo_helper/Views/Components/WindowKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace tavo_helper {

namespace {

class WindowKeysFilter : public QObject {
public:
    WindowKeysFilter(QWidget& window, std::function<void()> close)
        : QObject(&window), window_(&window), close_(std::move(close)) {}

protected:
    // Key events the focused widget left reach the window on their way up.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!window_) return false;
        const auto type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        if (watched != window_) {
            // A focused button this filter was given: its Return is its own
            // before a view around it can take the key for a default.
            if (type != QEvent::KeyPress || !isReturnKey(key->key()) || watched != focusedButton()) return false;
            focusedButton()->click();
            return true;
        }
        if (key->key() == Qt::Key_Escape && type == QEvent::KeyPress) {
            if (close_)
                close_();
            else
                window_->close();
            return true;
        }
        if (!isReturnKey(key->key())) return false;
        auto* button = focusedButton();
        if (!button) return false;
        if (type == QEvent::ShortcutOverride) {
            // Claimed before any shortcut of the window (its default button)
            // can take it; the press that follows goes to the button first.
            event->accept();
            button->installEventFilter(this);
            return true;
        }
        button->click();
        return true;
    }

private:
    QAbstractButton* focusedButton() const {
        auto* button = qobject_cast<QAbstractButton*>(window_->focusWidget());
        if (!button || !button->isEnabled() || !button->isVisible() || button->isCheckable()) return nullptr;
        return button;
    }

    QPointer<QWidget> window_;
    std::function<void()> close_;
};

}  // namespace

bool isReturnKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

void windowKeys(QWidget& window, std::function<void()> close) {
    window.installEventFilter(new WindowKeysFilter(window, std::move(close)));
}

}  // namespace tavo_helper
