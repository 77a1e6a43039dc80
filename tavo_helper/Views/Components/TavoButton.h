#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/ButtonLook.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QAbstractButton>
#include <QVariantAnimation>

namespace tavo_helper {

// A push button in one of the helper's three styles. Hover and press changes
// ease over 0.12 s; a press shrinks an enabled button to 0.97 unless Reduce
// Motion is on; a disabled one is drawn at half opacity. It takes the
// keyboard by Tab, not by a click, shows a focus ring while it holds it, and
// Return or Enter presses it then, as Space does, before any default button
// of its window.
class TavoButton : public QAbstractButton {
public:
    TavoButton(Theme& theme, ButtonVariant variant, const QString& title, QWidget* parent = nullptr);

    ButtonVariant variant() const { return variant_; }
    bool isHovering() const { return hovering_; }
    // The look being drawn now, part way through a change while it eases.
    ButtonLook presentedLook() const;
    bool isEasing() const { return easing_.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    ButtonLook targetLook() const;
    void retarget(bool eased);

    Theme& theme_;
    ButtonVariant variant_;
    bool hovering_ = false;
    ButtonLook from_;
    ButtonLook to_;
    QVariantAnimation easing_;
    Platform::Subscription appearanceSubscription_;
    Platform::Subscription motionSubscription_;
};

}  // namespace tavo_helper
