#pragma once

#include "tavo_helper/Views/Components/Theme.h"

#include <QString>
#include <QWidget>

#include <functional>

namespace tavo_helper {

class TavoButton;

// The full-size permission card the mail reader shows while the stores are
// refused: the title, the body, a row with the button that acts (the
// window's default button) and, while the person is in the settings, a
// waiting line, then what still works without it.
class MailAccessCard : public QWidget {
public:
    struct Words {
        QString title, body, actionLabel, stillWorks;
    };
    MailAccessCard(Theme& theme, const Words& words, std::function<void()> act, bool waiting,
                   QWidget* parent = nullptr);

    TavoButton& action() const { return *action_; }
    bool isWaiting() const { return waiting_ != nullptr; }

private:
    TavoButton* action_ = nullptr;
    QWidget* waiting_ = nullptr;
};

}  // namespace tavo_helper
