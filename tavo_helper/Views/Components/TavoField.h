#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QLineEdit>
#include <QVBoxLayout>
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
    TavoField(Theme& theme, const QString& label, Platform::Observable<std::string>& text, QWidget* parent = nullptr);

    // A wrapping hint line under the input; none until set.
    void setHint(const QString& hint);
    void setLimit(std::optional<int> limit) { limit_ = limit; }
    void setEntry(FieldEntry entry);
    // Runs when Return submits the text.
    void setSubmit(std::function<void()> submit) { submit_ = std::move(submit); }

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
    std::optional<int> limit_;
    std::function<void()> submit_;
    bool shown_ = false;
    TavoText* label_ = nullptr;
    Box* box_ = nullptr;
    QLineEdit* input_ = nullptr;
    TavoText* hint_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    Platform::Subscription textSubscription_;
    Platform::Subscription appearanceSubscription_;
};

}  // namespace tavo_helper
