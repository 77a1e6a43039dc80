#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace tavo_helper {

// One clickable row of the menu: the title, and at the right a detail (a
// shortcut, a version) with even digits. The row's whole padded area takes
// clicks; the pointer over it, or the keyboard on it, lays the surface
// colour behind it. Return or Enter chooses it, as a click does.
class MenuRow : public QAbstractButton {
public:
    MenuRow(Theme& theme, const QString& title, std::optional<QString> detail, std::function<void()> action,
            QWidget* parent = nullptr);

    QString title() const { return text(); }
    std::optional<QString> detail() const { return detail_; }
    void setTitle(const QString& title);
    void setDetail(std::optional<QString> detail);
    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Theme& theme_;
    std::optional<QString> detail_;
    std::function<void()> action_;
    bool hovering_ = false;
    Platform::Subscription appearanceSubscription_;
};

}  // namespace tavo_helper
