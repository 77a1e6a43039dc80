// The keys every window answers alike, in a window laid out as the helper's
// are: a screen with a default button that Return presses, a field, plain
// buttons and the helper's own.
#include "tavo_helper/Views/Components/WindowKeys.h"

#include "ComponentFixture.h"
#include "tavo_helper/Views/Components/SubmitOnReturn.h"
#include "tavo_helper/Views/Components/TavoButton.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTest>
#include <QToolButton>

using namespace tavo_helper;
using namespace TestSupport;

namespace {

// A screen whose own keyPressEvent presses its default button, as a view
// may; Return that reaches it from a focused button would press the wrong one.
class Screen : public QWidget {
public:
    std::function<void()> onReturn;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (isReturnKey(event->key()) && onReturn) {
            onReturn();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

class WindowKeysTest : public ComponentFixture {
protected:
    void SetUp() override {
        auto* column = new QVBoxLayout(&window);
        screen = new Screen;
        column->addWidget(screen);
        auto* inside = new QVBoxLayout(screen);
        field = new QLineEdit;
        submitting = new QLineEdit;
        submitOnReturn(*submitting, [this] { pressed.push_back("submitted"); });
        tool = new QToolButton;
        tool->setText("show more");
        box = new QCheckBox("include");
        own = new TavoButton(theme, ButtonVariant::secondary, "cancel");
        for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(submitting),
                                static_cast<QWidget*>(tool), static_cast<QWidget*>(box), static_cast<QWidget*>(own)})
            inside->addWidget(widget);
        QObject::connect(tool, &QAbstractButton::clicked, [this] { pressed.push_back("tool"); });
        QObject::connect(own, &QAbstractButton::clicked, [this] { pressed.push_back("own"); });
        // The screen's default button, pressed by Return anywhere in it.
        for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto* shortcut = new QShortcut(QKeySequence(key), screen);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
            QObject::connect(shortcut, &QShortcut::activated, [this] { pressed.push_back("default"); });
        }
        screen->onReturn = [this] { pressed.push_back("screen's default"); };
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    Screen* screen = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit* submitting = nullptr;
    QToolButton* tool = nullptr;
    QCheckBox* box = nullptr;
    TavoButton* own = nullptr;
    std::vector<std::string> pressed;
};

TEST_F(WindowKeysTest, ReturnPressesTheFocusedButtonAndOtherwiseTheDefault) {
    windowKeys(window);
    struct Case {
        const char* name;
        QWidget* focus;
        Qt::Key key;
        std::vector<std::string> pressed;
    };
    for (const Case& c :
         {Case{"a plain button", tool, Qt::Key_Return, {"tool"}},
          Case{"the helper's button", own, Qt::Key_Enter, {"own"}},
          Case{"a field that submits", submitting, Qt::Key_Return, {"submitted"}},
          Case{"a field", field, Qt::Key_Return, {"default"}}, Case{"a check box", box, Qt::Key_Return, {"default"}}}) {
        SCOPED_TRACE(c.name);
        pressed.clear();
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(window.focusWidget(), c.focus);
        QTest::keyClick(c.focus, c.key);
        EXPECT_EQ(pressed, c.pressed);
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(window.isVisible());
    }

    // Without the shortcut, Return from a focused button still goes to it,
    // not to a default the screen presses itself.
    for (auto* shortcut : screen->findChildren<QShortcut*>())
        shortcut->setEnabled(false);
    for (QWidget* button : {static_cast<QWidget*>(tool), static_cast<QWidget*>(own)}) {
        pressed.clear();
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(pressed.size(), 1u);
        EXPECT_NE(pressed.front(), "screen's default");
    }
}

TEST_F(WindowKeysTest, EscClosesTheWindowFromWhereverTheKeyboardIs) {
    int closes = 0;
    windowKeys(window, [&] {
        ++closes;
        window.hide();
    });
    for (QWidget* focus : {static_cast<QWidget*>(field), static_cast<QWidget*>(tool), static_cast<QWidget*>(own)}) {
        window.show();
        focus->setFocus(Qt::TabFocusReason);
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(window.isVisible());
    }
    EXPECT_EQ(closes, 3);

    // Without a close of its own, the window's close closes it; an Esc that
    // something inside takes first leaves it open.
    QWidget plain;
    windowKeys(plain);
    auto* inner = new QLineEdit(&plain);
    plain.show();
    inner->setFocus();
    QTest::keyClick(inner, Qt::Key_Escape);
    EXPECT_FALSE(plain.isVisible());

    window.show();
    auto* taken = new QShortcut(QKeySequence(Qt::Key_Escape), &window);
    int takenCount = 0;
    QObject::connect(taken, &QShortcut::activated, [&] { ++takenCount; });
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(takenCount, 1);
    EXPECT_EQ(closes, 3);
}

}  // namespace
