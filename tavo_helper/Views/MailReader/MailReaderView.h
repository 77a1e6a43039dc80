#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Mail/MailReaderModel.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace tavo_helper {

class TavoText;

// The content of the window "dates in your mail and messages": what the
// reader does, the section of the model's stage, and the problem line.
// Redrawn whenever a published field of the model changes; its only state
// of its own is whether the found dates are unfolded.
class MailReaderView : public QWidget {
public:
    MailReaderView(Theme& theme, MailReaderModel& model, QWidget* parent = nullptr);

    bool showFound() const { return showFound_; }
    // What the view scrolls: its whole content, for sizing the window.
    QWidget* content() const;
    // The button Return presses in the present stage, if any.
    QAbstractButton* defaultButton() const { return defaultButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuildStage();
    QWidget* makeStage();
    QWidget* makeResults();
    QAbstractButton* quietButton(const QString& title, std::function<void()> act);

    Theme& theme_;
    MailReaderModel& model_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QWidget* stage_ = nullptr;
    TavoText* problem_ = nullptr;
    QWidget* problemRow_ = nullptr;
    QPointer<QAbstractButton> defaultButton_;
    bool showFound_ = false;
    std::vector<Platform::Subscription> subscriptions_;
};

}  // namespace tavo_helper
