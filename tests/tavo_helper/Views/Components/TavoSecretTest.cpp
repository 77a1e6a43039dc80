#include "tavo_helper/Views/Components/TavoSecret.h"

#include "ComponentFixture.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QTextEdit>

using namespace tavo_helper;
using namespace TestSupport;
namespace TavoColor = ZorurAzaDesign::TavoColor;

class TavoSecretTest : public ComponentFixture {};

TEST_F(TavoSecretTest, CopyPutsExactlyTheValueMarkedSecretAndSaysCopiedForGood) {
    const QString value = "tv_live_3f9a7c1e0b2d4e6f8a0c2e4f6a8b0c2d";
    Backdrop backdrop(theme, 360);
    auto* secret = new TavoSecret(theme, "secret", value, std::nullopt);
    backdrop.place(secret);
    shown(backdrop);
    EXPECT_EQ(secret->hintText(), nullptr);
    EXPECT_EQ(secret->copyButton().text(), "copy");
    EXPECT_EQ(secret->copyButton().accessibleName(), "copy secret");
    QGuiApplication::clipboard()->setText("something else");

    QTest::mouseClick(&secret->copyButton(), Qt::LeftButton);
    EXPECT_EQ(secret->copyButton().text(), "copied");
    const QMimeData* held = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->text(), value);
    EXPECT_EQ(held->data("x-kde-passwordManagerHint"), "secret");
    QTest::mouseClick(&secret->copyButton(), Qt::LeftButton);
    EXPECT_EQ(secret->copyButton().text(), "copied");

    TavoSecret fresh(theme, "secret", value, std::nullopt);
    EXPECT_EQ(fresh.copyButton().text(), "copy");
}

TEST_F(TavoSecretTest, DrawsALabelledBoxWithAWrappingMonospaceValue) {
    Backdrop backdrop(theme, 360);
    auto* secret = new TavoSecret(theme, "command",
                                  "claude mcp add notes --transport http http://127.0.0.1:7411/mcp "
                                  "--header \"Authorization: Bearer tv_live_3f9a7c1e0b2d4e6f\"",
                                  QString("run this once in a terminal"));
    backdrop.place(secret);
    ASSERT_NE(secret->hintText(), nullptr);
    for (const auto look : bothAppearances) {
        const QImage image = grabIn(backdrop, look, "secret");
        const QRect box = secret->boxRect();
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, *secret, box.topLeft() + QPoint(6, box.height() / 2), backdrop),
                                    token(TavoColor::surface, look)));
        EXPECT_EQ(secret->valueText().palette().color(QPalette::Text), token(TavoColor::text, look));
        EXPECT_TRUE(secret->valueText().font().fixedPitch() || QFontInfo(secret->valueText().font()).fixedPitch());
        // The whole value shows: it wraps and never scrolls.
        EXPECT_GE(secret->valueText().height(), 2 * QFontMetrics(secret->valueText().font()).height());
        EXPECT_EQ(secret->copyButton().geometry().top(), 12);
    }
}
