#include "tavo_helper/Views/Components/TavoToggle.h"

#include "ComponentFixture.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QTest>

using namespace tavo_helper;
using namespace TestSupport;
namespace TavoColor = ZorurAzaDesign::TavoColor;

class TavoToggleTest : public ComponentFixture {
protected:
    Platform::Observable<bool> isOn{true};
};

TEST_F(TavoToggleTest, DrawsLabelHintAndAnAccentSwitchWhileOn) {
    Platform::Observable<bool> off{false};
    Backdrop backdrop(theme, 360);
    auto* on = new TavoToggle(theme, "read notes", "the assistant may search and read your notes", isOn);
    auto* second = new TavoToggle(theme, "write notes", "the assistant may create notes", off);
    backdrop.place(on);
    backdrop.place(second);
    for (const auto look : bothAppearances) {
        const QImage image = grabIn(backdrop, look, "toggle");
        EXPECT_GE(on->height(), 44);
        EXPECT_EQ(on->labelText().currentColor(), token(TavoColor::text, look));
        EXPECT_EQ(on->hintText().currentColor(), token(TavoColor::textMuted, look));
        // The switch sits at the trailing edge; its track is accent while on and not while off.
        EXPECT_EQ(on->control().geometry().right(), on->width() - 1);
        const QPoint track(4, on->control().height() / 2);
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, on->control(), QPoint(on->control().width() - 4, 3), backdrop),
                                    token(TavoColor::accent, look), 40) ||
            TestSupport::closeColor(pixelOf(image, on->control(), track, backdrop), token(TavoColor::accent, look)));
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, on->control(), track, backdrop), token(TavoColor::accent, look)));
        EXPECT_FALSE(TestSupport::closeColor(pixelOf(image, second->control(), track + QPoint(30, 0), backdrop),
                                             token(TavoColor::accent, look), 20));
    }
}

TEST_F(TavoToggleTest, SwitchAndBindingFollowEachOther) {
    Backdrop backdrop(theme, 360);
    auto* toggle = new TavoToggle(theme, "private notes", "hidden until you unlock them", isOn);
    backdrop.place(toggle);
    shown(backdrop);
    EXPECT_TRUE(toggle->control().isChecked());
    QTest::mouseClick(&toggle->control(), Qt::LeftButton);
    EXPECT_FALSE(isOn.get());
    toggle->control().setFocus();
    QTest::keyClick(&toggle->control(), Qt::Key_Space);
    EXPECT_TRUE(isOn.get());
    isOn.set(false);
    EXPECT_FALSE(toggle->control().isChecked());
    // Clicking the label does not toggle.
    QTest::mouseClick(const_cast<TavoText*>(&toggle->labelText()), Qt::LeftButton);
    EXPECT_FALSE(isOn.get());
}
