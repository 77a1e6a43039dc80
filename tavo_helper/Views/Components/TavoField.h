#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tavo_helper {

class TavoText;

enum class FieldEntry { plain, secure };

// A labelled text field bound to a text. With a limit, every change of the
// text after the field first shows is cut to the limit's number of
// user-perceived characters; the starting text is left as it is.
class TavoField : public QWidget {
public:
    struct Options {
        std::optional<QString> hint;
        std::optional<int> limit;
        FieldEntry entry = FieldEntry::plain;
        std::function<void()> submit;  // when Return submits the text
    };

    TavoField(Theme& theme, const QString& label, Platform::Observable<std::string>& text, Options options,
              QWidget* parent = nullptr);

    QLineEdit& input() { return *input_; }
    const TavoText& labelText() const { return *label_; }
    const TavoText* hintText() const { return hint_; }
    bool isFocused() const { return input_->hasFocus(); }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Box;
    void textChanged(const std::string& text);

    Theme& theme_;
    Platform::Observable<std::string>& text_;
    Options options_;
    bool shown_ = false;
    TavoText* label_ = nullptr;
    Box* box_ = nullptr;
    QLineEdit* input_ = nullptr;
    TavoText* hint_ = nullptr;
    Platform::Subscription textSubscription_;
    Platform::Subscription appearanceSubscription_;
};

}  // namespace tavo_helper
