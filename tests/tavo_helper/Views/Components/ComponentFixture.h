#pragma once

#include "Platform/Async/Observable.h"
#include "ZorurAzaDesign/TavoColor.h"
#include "tavo_helper/Views/Components/Theme.h"
#include "tavo_helper/Views/Components/TokenColors.h"
#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QImage>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace TestSupport {

// A window background of a fixed width around one component, as a window
// would place it, so grabs show the component on its real background.
class Backdrop : public QWidget {
public:
    Backdrop(tavo_helper::Theme& theme, int width) : theme_(theme) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        setFixedWidth(width);
    }
    void place(QWidget* component) { layout()->addWidget(component); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(),
                                tavo_helper::dynamicColor(theme_.appearance.get(), ZorurAzaDesign::TavoColor::bg));
    }

private:
    tavo_helper::Theme& theme_;
};

// A theme set by hand, and the grab of one component in each appearance.
class ComponentFixture : public ::testing::Test {
protected:
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    tavo_helper::Theme theme{appearance, motion};

    // Shows the backdrop at its laid-out size and grabs it.
    static QImage shown(Backdrop& backdrop) {
        backdrop.show();
        backdrop.layout()->activate();
        backdrop.resize(backdrop.width(), backdrop.heightForWidth(backdrop.width()) > 0
                                              ? backdrop.heightForWidth(backdrop.width())
                                              : backdrop.sizeHint().height());
        backdrop.layout()->activate();
        return grabWidget(backdrop);
    }

    // Grabs the backdrop in the given appearance and saves it as <name>-<appearance>.png.
    QImage grabIn(Backdrop& backdrop, Platform::Appearance look, const std::string& name) {
        appearance.set(look);
        QImage image = shown(backdrop);
        saveScreenshot(image, name + (look == Platform::Appearance::dark ? "-dark" : "-light"));
        return image;
    }

    static QColor token(const ZorurAzaDesign::TavoColorPair& pair, Platform::Appearance look) {
        return tavo_helper::dynamicColor(look, pair);
    }

    // The pixel at a point of `widget`, in the backdrop's grab.
    static QColor pixelOf(const QImage& image, const QWidget& widget, QPoint point, const Backdrop& backdrop) {
        return pixelAt(image, widget.mapTo(&backdrop, point));
    }
};

// Appearances for table loops.
inline constexpr Platform::Appearance bothAppearances[] = {Platform::Appearance::light, Platform::Appearance::dark};

}  // namespace TestSupport
