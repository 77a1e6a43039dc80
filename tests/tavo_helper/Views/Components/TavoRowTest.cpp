#include "tavo_helper/Views/Components/TavoRow.h"

#include "ComponentFixture.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Components/TavoToggle.h"

using namespace tavo_helper;
using namespace TestSupport;
namespace TavoColor = ZorurAzaDesign::TavoColor;

class TavoRowTest : public ComponentFixture {};

TEST_F(TavoRowTest, DrawsTitleDetailTrailingViewsAndADivider) {
    Platform::Observable<bool> enabled{true};
    Backdrop backdrop(theme, 420);
    TavoButton* revoke = nullptr;
    int built = 0;
    auto* row = new TavoRow(theme, "Claude Code", "read and write · private notes hidden", [&] {
        ++built;
        std::vector<std::unique_ptr<QWidget>> views;
        auto button = std::make_unique<TavoButton>(theme, ButtonVariant::quiet, "revoke");
        revoke = button.get();
        views.push_back(std::move(button));
        return views;
    });
    backdrop.place(row);
    EXPECT_EQ(built, 1);
    for (const auto look : bothAppearances) {
        const QImage image = grabIn(backdrop, look, "row");
        EXPECT_EQ(row->titleText().currentColor(), token(TavoColor::text, look));
        EXPECT_EQ(row->detailText().currentColor(), token(TavoColor::textMuted, look));
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *row, QPoint(row->width() / 2, row->height() - 1), backdrop),
                                            token(TavoColor::border, look)));
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, *row, QPoint(row->width() / 2, row->height() - 2), backdrop),
                                            token(TavoColor::bg, look)));
        ASSERT_NE(revoke, nullptr);
        EXPECT_EQ(revoke->parentWidget(), row);
        EXPECT_EQ(revoke->geometry().right(), row->width() - 1);
        // Title and detail are centred between 8 points above and the divider's 8 below.
        const int above = row->titleText().geometry().top() - 8;
        const int below = row->height() - 1 - 8 - (row->detailText().geometry().bottom() + 1);
        EXPECT_LE(std::abs(above - below), 1);
        EXPECT_EQ(revoke->geometry().top(), 8);
        EXPECT_EQ(row->detailText().geometry().top(), row->titleText().geometry().bottom() + 1 + 4);
    }
}
