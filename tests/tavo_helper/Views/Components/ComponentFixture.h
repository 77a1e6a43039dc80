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

namespace tavo_helper::test {

// A window background of a fixed width around one component, as a window
// would place it, so grabs show the component on its real background.
class Backdrop : public QWidget {
public:
    Backdrop(Theme& theme, int width) : theme_(theme) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        setFixedWidth(width);
    }
    void place(QWidget* component) { layout()->addWidget(component); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), dynamicColor(theme_.appearance.get(), ZorurAzaDesign::TavoColor::bg));
    }

private:
    Theme& theme_;
};

// A theme set by hand, and the grab of one component in each appearance.
class ComponentTest : public ::testing::Test {
protected:
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    Theme theme{appearance, motion};

    // Shows the backdrop at its laid-out size and grabs it.
    static QImage shown(Backdrop& backdrop) {
        backdrop.show();
        backdrop.layout()->activate();
        backdrop.resize(backdrop.width(), backdrop.heightForWidth(backdrop.width()) > 0
                                              ? backdrop.heightForWidth(backdrop.width())
                                              : backdrop.sizeHint().height());
        backdrop.layout()->activate();
        return TestSupport::grabWidget(backdrop);
    }

    // Grabs the backdrop in the given appearance and saves it as <name>-<appearance>.png.
    QImage grabIn(Backdrop& backdrop, Platform::Appearance look, const std::string& name) {
        appearance.set(look);
        QImage image = shown(backdrop);
        TestSupport::saveScreenshot(image, name + (look == Platform::Appearance::dark ? "-dark" : "-light"));
        return image;
    }

    static QColor token(const ZorurAzaDesign::TavoColorPair& pair, Platform::Appearance look) {
        return dynamicColor(look, pair);
    }

    // The pixel at a point of `widget`, in the backdrop's grab.
    static QColor pixelOf(const QImage& image, const QWidget& widget, QPoint point, const Backdrop& backdrop) {
        return TestSupport::pixelAt(image, widget.mapTo(&backdrop, point));
    }
};

// Appearances for table loops.
inline constexpr Platform::Appearance bothAppearances[] = {Platform::Appearance::light, Platform::Appearance::dark};

}  // namespace tavo_helper::test
