#include "tavo_helper/Views/Components/TavoField.h"

#include "ComponentFixture.h"
#include "tavo_helper/Views/Components/LengthLimit.h"
#include "tavo_helper/Views/Components/TavoText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace tavo_helper;
using namespace TestSupport;
using Platform::Appearance;
namespace TavoColor = ZorurAzaDesign::TavoColor;

namespace {
const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one flag: two regional indicators
}  // namespace

TEST(LengthLimit, CutsByUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::optional<int> limit;
        std::optional<std::string> cut;
    };
    const Case cases[] = {
        {"abcd", 3, "abc"},
        {"abc", 3, std::nullopt},
        {flag + flag + flag, 3, std::nullopt},
        {flag + flag + flag + flag, 3, flag + flag + flag},
        {"e\xCC\x81"
         "e\xCC\x81",
         1, "e\xCC\x81"},
        {"abcdefghij", std::nullopt, std::nullopt},
        {"ab", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutToLimit(c.text, c.limit), c.cut) << c.text;
}

class TavoFieldTest : public ComponentFixture {
protected:
    Platform::Observable<std::string> text;
};

TEST_F(TavoFieldTest, LimitCutsTypedAndPastedTextAfterTheFieldShows) {
    text.set("abcdef");  // a starting text over the limit stays until the first edit
    Backdrop backdrop(theme, 320);
    auto* field = new TavoField(theme, "code", text);
    field->setLimit(3);
    backdrop.place(field);
    shown(backdrop);
    EXPECT_EQ(text.get(), "abcdef");
    EXPECT_EQ(field->input().text(), "abcdef");

    field->input().clear();
    EXPECT_EQ(text.get(), "");
    QTest::keyClicks(&field->input(), "1234");
    EXPECT_EQ(text.get(), "123");
    EXPECT_EQ(field->input().text(), "123");

    field->input().clear();
    QGuiApplication::clipboard()->setText("0123456789");
    QTest::keySequence(&field->input(), QKeySequence::Paste);
    EXPECT_EQ(text.get(), "012");

    // The window changing the text counts as a change too.
    text.set(flag + flag + flag);
    EXPECT_EQ(text.get(), flag + flag + flag);
    EXPECT_EQ(field->input().text().toStdString(), flag + flag + flag);
    text.set(flag + flag + flag + "x");
    EXPECT_EQ(text.get(), flag + flag + flag);
}

TEST_F(TavoFieldTest, WithoutALimitTheTextIsNeverChanged) {
    Backdrop backdrop(theme, 320);
    auto* field = new TavoField(theme, "e-mail", text);
    backdrop.place(field);
    shown(backdrop);
    const std::string longText(500, 'x');
    text.set(longText);
    EXPECT_EQ(field->input().text().toStdString(), longText);
    QTest::keyClicks(&field->input(), "yz");
    EXPECT_EQ(text.get(), longText + "yz");
}

TEST_F(TavoFieldTest, ReturnSubmitsAndSecureEntryHidesTheText) {
    int submitted = 0;
    Backdrop backdrop(theme, 320);
    auto* field = new TavoField(theme, "password", text);
    field->setEntry(FieldEntry::secure);
    field->setSubmit([&] { ++submitted; });
    backdrop.place(field);
    shown(backdrop);
    QTest::keyClicks(&field->input(), "hunter2");
    QTest::keyClick(&field->input(), Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
    EXPECT_EQ(text.get(), "hunter2");
    EXPECT_EQ(field->input().echoMode(), QLineEdit::Password);
    // The label above says what goes in; the empty box does not say it again.
    EXPECT_EQ(field->input().placeholderText(), "");
    EXPECT_EQ(field->input().accessibleName(), "password");
}

TEST_F(TavoFieldTest, DrawsLabelBoxAndHintWithAFocusBorder) {
    // The second field's own text, made first so it outlives the field.
    Platform::Observable<std::string> name;
    name.set("Ada Lovelace");
    Backdrop backdrop(theme, 320);
    text.set("ada@example.com");
    auto* field = new TavoField(theme, "e-mail", text);
    field->setHint("we send a code to this address");
    auto* plain = new TavoField(theme, "name", name);
    backdrop.place(field);
    backdrop.place(plain);
    EXPECT_EQ(plain->hintText(), nullptr);
    ASSERT_NE(field->hintText(), nullptr);

    for (const auto look : bothAppearances) {
        field->input().clearFocus();
        const QImage image = grabIn(backdrop, look, "field");
        const QWidget& box = *field->input().parentWidget();
        EXPECT_GE(box.height(), 44);
        EXPECT_EQ(field->labelText().currentColor(), token(TavoColor::textMuted, look));
        EXPECT_EQ(field->hintText()->currentColor(), token(TavoColor::textMuted, look));
        EXPECT_EQ(field->input().palette().color(QPalette::Text), token(TavoColor::text, look));
        // Unfocused: a 1-point border, then the raised fill.
        const int mid = box.height() / 2;
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, box, QPoint(0, mid), backdrop), token(TavoColor::border, look)));
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, box, QPoint(1, mid), backdrop),
                                            token(TavoColor::surfaceRaised, look)));
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, box, QPoint(4, mid), backdrop),
                                            token(TavoColor::surfaceRaised, look)));
    }

    backdrop.activateWindow();
    field->input().setFocus();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return field->isFocused(); }));
    for (const auto look : bothAppearances) {
        const QImage image = grabIn(backdrop, look, "field-focused");
        const QWidget& box = *field->input().parentWidget();
        const int mid = box.height() / 2;
        // Focused: 2 points of accent.
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, box, QPoint(0, mid), backdrop), token(TavoColor::accent, look)));
        EXPECT_TRUE(
            TestSupport::closeColor(pixelOf(image, box, QPoint(1, mid), backdrop), token(TavoColor::accent, look)));
        EXPECT_TRUE(TestSupport::closeColor(pixelOf(image, box, QPoint(2, mid), backdrop),
                                            token(TavoColor::surfaceRaised, look)));
    }
}
