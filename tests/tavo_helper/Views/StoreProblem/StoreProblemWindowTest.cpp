/*
 * Tests what a person reads and can do when the note store cannot be opened. The first test checks
 * the words alone, through storeProblemText(). The second takes one window through several
 * troubles in a row and compares its labels with that same function, so the wording is pinned in
 * one place. Its steps build on one another: the callback counters and the window carry over from
 * step to step.
 */
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/StoreProblem/StoreProblemWindow.h"
#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using Trouble = ZorurAza::CaptureStoreTrouble;

TEST(StoreProblemText, SaysWhatHappenedWhereTheStoreIsAndWhatToDo) {
    const std::filesystem::path store = "/home/ann/.local/share/Notes Helper/store.sqlite";
    const struct {
        Trouble trouble;
        const char* happened;
        const char* toDo;
    } cases[] = {
        {Trouble::diskFull, "this computer's disk is full", "make some room on the disk, then choose try again."},
        {Trouble::damaged, "is damaged", "move the folder somewhere else"},
        {Trouble::newer, "a newer tavo helper made the store", "open the newer tavo helper instead"},
        {Trouble::notOurs, "holds another program's tables", "move the folder somewhere else"},
        {Trouble::other, "cannot open the store", "choose try again"},
    };
    for (const auto& [trouble, happened, toDo] : cases) {
        const auto text = storeProblemText(trouble, store);
        EXPECT_EQ(text.heading, "tavo helper cannot keep new notes");
        EXPECT_NE(text.body.find(happened), std::string::npos) << text.body;
        EXPECT_NE(text.body.find(toDo), std::string::npos) << text.body;
        // Holds for each trouble in the table: the person must learn that the store was left as it
        // was.
        EXPECT_NE(text.body.find("it has not been changed"), std::string::npos) << text.body;
        EXPECT_EQ(text.place, "the store is " + store.string());
        // In the helper's voice: lower-case sentences.
        for (const auto& line : {text.heading, text.body, text.place})
            EXPECT_TRUE(std::islower(static_cast<unsigned char>(line.front()))) << line;
    }
}

class StoreProblemWindowTest : public ::testing::Test {
protected:
    // Declared before `theme`, which is built from both observables.
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::reduced};
    Theme theme{appearance, motion};
};

TEST_F(StoreProblemWindowTest, ShowsTheTroubleAndOffersItsThreeWays) {
    int tried = 0, shown = 0, quit = 0;
    // The callbacks go by position: try again, show the folder, quit. Swapping two would still
    // compile, as they have the same shape.
    StoreProblemWindow window(theme, {[&] { ++tried; }, [&] { ++shown; }, [&] { ++quit; }});
    window.show();
    EXPECT_EQ(window.window(), nullptr) << "nothing to show again before the first show";

    const std::filesystem::path store = "/home/ann/.local/share/Notes Helper/store.sqlite";
    window.show(Trouble::diskFull, store);
    // Kept for the whole test, to prove further down that later troubles reuse this window.
    QWidget& shownWindow = *window.window();
    // A window can be visible while it is still fading in, so full opacity is awaited too.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return shownWindow.isVisible() && shownWindow.windowOpacity() == 1.0; }));
    EXPECT_EQ(shownWindow.windowTitle(), "tavo helper");
    EXPECT_EQ(window.body()->text().toStdString(), storeProblemText(Trouble::diskFull, store).body);
    EXPECT_EQ(window.place()->text().toStdString(), "the store is " + store.string());
    // Applies pending layout changes now; otherwise the size could still be the one from before
    // the text was set.
    shownWindow.layout()->activate();
    EXPECT_EQ(shownWindow.size(), shownWindow.sizeHint()) << "as large as its content";
    for (auto look : {Platform::Appearance::light, Platform::Appearance::dark}) {
        appearance.set(look);
        TestSupport::saveScreenshot(TestSupport::grabWidget(shownWindow), look == Platform::Appearance::dark
                                                                              ? "store-problem-full-dark"
                                                                              : "store-problem-full-light");
    }
    // The loop ends in dark, and the later grabs are saved under names ending in light.
    appearance.set(Platform::Appearance::light);

    window.tryAgainButton()->click();
    window.folderButton()->click();
    window.quitButton()->click();
    // One count apiece shows that no click reached another button's callback.
    EXPECT_EQ(std::tie(tried, shown, quit), std::make_tuple(1, 1, 1));
    // Return tries again.
    QTest::keyClick(shownWindow.focusWidget() ? shownWindow.focusWidget() : &shownWindow, Qt::Key_Return);
    // One click and one Return make two. The key goes to the focused widget, or to the window
    // itself if none has the focus.
    EXPECT_EQ(tried, 2);

    // Another trouble on the next try: the same window, new words.
    window.show(Trouble::newer, store);
    EXPECT_EQ(window.window(), &shownWindow);
    EXPECT_EQ(window.body()->text().toStdString(), storeProblemText(Trouble::newer, store).body);
    EXPECT_FALSE(window.tryAgainButton()->isVisible()) << "only a newer helper can use it";
    QTest::keyClick(shownWindow.focusWidget() ? shownWindow.focusWidget() : &shownWindow, Qt::Key_Return);
    // `tried` stays at 2 while `shown` goes from 1 to 2: with the try again button hidden, Return
    // passes to the folder button.
    EXPECT_EQ(std::tie(tried, shown), std::make_tuple(2, 2)) << "Return shows the folder instead";
    shownWindow.layout()->activate();
    TestSupport::saveScreenshot(TestSupport::grabWidget(shownWindow), "store-problem-newer-light");
    window.show(Trouble::damaged, store);
    // The button was hidden for `newer` and has to come back for a trouble that trying again may
    // solve.
    EXPECT_TRUE(window.tryAgainButton()->isVisible());
    shownWindow.layout()->activate();
    EXPECT_EQ(shownWindow.size(), shownWindow.sizeHint()) << "it grows with its words";
    TestSupport::saveScreenshot(TestSupport::grabWidget(shownWindow), "store-problem-damaged-light");

    window.close();
    EXPECT_FALSE(shownWindow.isVisible());
    // The same call did nothing at the start of the test; now that a trouble has been shown, it
    // brings the closed window back.
    window.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return shownWindow.isVisible(); }));
}

}  // namespace
}  // namespace tavo_helper
