#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <optional>

class QTextEdit;

namespace tavo_helper {

class TavoButton;
class TavoText;

// A labelled, selectable value with a "copy" button. Copying puts exactly
// the value on the clipboard, marked as a secret, and the button says
// "copied" for as long as the view lives.
class TavoSecret : public QWidget {
public:
    TavoSecret(Theme& theme, const QString& label, const QString& value, std::optional<QString> hint,
               QWidget* parent = nullptr);

    TavoButton& copyButton() { return *copy_; }
    const QTextEdit& valueText() const { return *value_; }
    const TavoText* hintText() const { return hint_; }
    bool isCopied() const { return copied_; }
    QRect boxRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void copy();
    void fitValueHeight();

    Theme& theme_;
    QString value_text_;
    bool copied_ = false;
    TavoText* label_ = nullptr;
    QWidget* box_ = nullptr;
    QTextEdit* value_ = nullptr;
    TavoButton* copy_ = nullptr;
    TavoText* hint_ = nullptr;
    Platform::Subscription appearanceSubscription_;
};

}  // namespace tavo_helper
