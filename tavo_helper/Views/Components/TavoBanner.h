#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

namespace tavo_helper {

class TavoText;

// A problem text on a quiet fill with an accent bar on its leading edge.
class TavoBanner : public QWidget {
public:
    TavoBanner(Theme& theme, const QString& text, QWidget* parent = nullptr);

    void setText(const QString& text);
    const TavoText& text() const { return *text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Theme& theme_;
    TavoText* text_ = nullptr;
    Platform::Subscription appearanceSubscription_;
};

}  // namespace tavo_helper
