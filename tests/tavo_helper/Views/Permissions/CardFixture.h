#pragma once

#include "Platform/Async/Observable.h"
#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/Theme.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace TestSupport {

// A window background of a fixed width around one view, as a window shows it.
class CardBackdrop : public QWidget {
public:
    CardBackdrop(tavo_helper::Theme& theme, int width) : theme_(theme) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        setFixedWidth(width);
    }
    void place(QWidget* view) { layout()->addWidget(view); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(),
                                tavo_helper::dynamicColor(theme_.appearance.get(), ZorurAzaDesign::TavoColor::bg));
    }

private:
    tavo_helper::Theme& theme_;
};

inline constexpr Platform::Appearance bothLooks[] = {Platform::Appearance::light, Platform::Appearance::dark};

// A theme set by hand, and grabs saved per appearance.
class CardFixture : public ::testing::Test {
protected:
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    tavo_helper::Theme theme{appearance, motion};

    // Shows the backdrop at its laid-out height, grabs it and saves it as
    // <name>-<appearance>.png.
    QImage grabIn(CardBackdrop& backdrop, Platform::Appearance look, const std::string& name) {
        appearance.set(look);
        backdrop.show();
        backdrop.layout()->activate();
        const int height = backdrop.heightForWidth(backdrop.width());
        backdrop.resize(backdrop.width(), height > 0 ? height : backdrop.sizeHint().height());
        backdrop.layout()->activate();
        QImage image = grabWidget(backdrop);
        saveScreenshot(image, name + (look == Platform::Appearance::dark ? "-dark" : "-light"));
        return image;
    }
};

}  // namespace TestSupport
