#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace tavo_helper {

class TavoText;

// A list row: a title over a detail, then the trailing views its builder
// makes, with a divider along the bottom.
class TavoRow : public QWidget {
public:
    using Actions = std::function<std::vector<std::unique_ptr<QWidget>>()>;

    TavoRow(Theme& theme, const QString& title, const QString& detail, const Actions& actions,
            QWidget* parent = nullptr);

    const TavoText& titleText() const { return *title_; }
    const TavoText& detailText() const { return *detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme& theme_;
    TavoText* title_ = nullptr;
    TavoText* detail_ = nullptr;
    Platform::Subscription appearanceSubscription_;
};

}  // namespace tavo_helper
