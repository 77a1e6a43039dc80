#pragma once

#include "tavo_helper/Permissions/PermissionCard.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>

namespace tavo_helper {

class TavoButton;
class TavoText;
class SmallSpinner;

// Whether the card is the small form of the quick-capture panel.
enum class CardSize { full, compact };
// Whether the window waits for the person to change the permission.
enum class CardWaiting { no, yes };

// A permission card: title, body, the button (when the card has one), the
// waiting line, and what still works. A full card's button answers return.
class PermissionCardView : public QWidget {
public:
    PermissionCardView(Theme& theme, PermissionCard card, std::function<void()> act, CardWaiting waiting, CardSize size,
                       QWidget* parent = nullptr);

    const PermissionCard& card() const { return card_; }
    TavoButton* button() const { return button_; }
    bool isWaiting() const { return waiting_ == CardWaiting::yes; }
    int spacing() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    PermissionCard card_;
    CardWaiting waiting_;
    CardSize size_;
    TavoButton* button_ = nullptr;
};

// The small spinner beside the waiting line.
class SmallSpinner : public QWidget {
public:
    explicit SmallSpinner(Theme& theme, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    Theme& theme_;
    int angle_ = 0;
};

}  // namespace tavo_helper
