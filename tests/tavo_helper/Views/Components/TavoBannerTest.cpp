/*
 * Draws one banner on a window background in both appearances and checks single pixels for the
 * bar, fill and corner, then the text's colour and geometry. The text is long enough to wrap, so
 * the height check covers more than one line.
 */
#include "tavo_helper/Views/Components/TavoBanner.h"

#include "ComponentFixture.h"
#include "tavo_helper/Views/Components/TavoText.h"

using namespace tavo_helper;
using namespace TestSupport;
namespace TavoColor = ZorurAzaDesign::TavoColor;

class TavoBannerTest : public ComponentFixture {};

TEST_F(TavoBannerTest, DrawsTheTextOnTheQuietFillWithAnAccentBar) {
    Backdrop backdrop(theme, 360);
    auto* banner = new TavoBanner(theme,
                                  "the helper could not reach the notes server. check your connection and try again; "
                                  "your typed note is kept.");
    backdrop.place(banner);
    for (const auto look : bothAppearances) {
        const QImage image = grabIn(backdrop, look, "banner");
        // Halfway down, the left edge is clear of the rounded corners.
        const int mid = banner->height() / 2;
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, *banner, QPoint(1, mid), backdrop), token(TavoColor::accent, look)));
        // Pixel 1 is still bar and pixel 3 already fill, so the bar ends between them.
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *banner, QPoint(3, mid), backdrop),
                                            token(TavoColor::surface, look)));
        // Clipped to the rounded shape: the very corner shows the window behind.
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, *banner, QPoint(0, 0), backdrop), token(TavoColor::bg, look), 12));
        EXPECT_EQ(banner->text().currentColor(), token(TavoColor::text, look));
        // 12 points around a text that wraps to the banner's width.
        EXPECT_EQ(banner->text().geometry().left(), 12);
        // The backdrop is 360 wide with margins of 16, so the banner gets 328 and its text 304.
        EXPECT_EQ(banner->text().width(), banner->width() - 24);
        EXPECT_EQ(banner->height(), banner->text().height() + 24);
        // Taller than two lines means the text really wrapped.
        EXPECT_GT(banner->text().height(), 2 * banner->text().fontMetrics().height());
    }
}
