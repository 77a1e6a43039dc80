#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QAbstractButton>
#include <QWidget>

namespace tavo_helper {

class TavoText;

// The switch of a TavoToggle: a capsule track tinted with the accent while
// on, with a round knob.
class TavoSwitch : public QAbstractButton {
public:
    explicit TavoSwitch(Theme& theme, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }
    QRect knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme& theme_;
};

// A labelled switch bound to a truth value; it changes the value and does
// nothing else.
class TavoToggle : public QWidget {
public:
    TavoToggle(Theme& theme, const QString& label, const QString& hint, Platform::Observable<bool>& isOn,
               QWidget* parent = nullptr);

    TavoSwitch& control() { return *switch_; }
    const TavoText& labelText() const { return *label_; }
    const TavoText& hintText() const { return *hint_; }

private:
    Theme& theme_;
    Platform::Observable<bool>& isOn_;
    TavoText* label_ = nullptr;
    TavoText* hint_ = nullptr;
    TavoSwitch* switch_ = nullptr;
    Platform::Subscription onSubscription_;
    Platform::Subscription appearanceSubscription_;
};

}  // namespace tavo_helper
