/*
 * Puts permission cards and the keychain wait line on a backdrop of fixed width, saves pictures of
 * them, and compares their texts, spacing and buttons with the card data they were made from.
 * Callbacks count what the buttons set off. Each view is grabbed before it is checked, because
 * grabIn() shows the backdrop and activates its layout, which gives the children their real
 * positions.
 */
#include "CardFixture.h"
#include "Platform/Async/ManualExecutor.h"
#include "tavo_helper/Views/Components/TavoButton.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tavo_helper/Views/Permissions/KeychainWaitLine.h"
#include "tavo_helper/Views/Permissions/PermissionCardView.h"

#include <QLayout>
#include <QTest>

namespace tavo_helper {
namespace {

using namespace TestSupport;
using State = PermissionState;

using PermissionCardViewTest = CardFixture;

TEST_F(PermissionCardViewTest, EveryCardShowsItsTextsAndOnlyAButtonThatDoesSomething) {
    for (auto permission : allPermissions)
        for (auto state : {State::notAsked, State::denied}) {
            // A fatal assertion returns from the whole test, so a missing card also ends the loops
            // over the remaining permissions and states.
            const auto card = PermissionCard::make(permission, state, SettingsPlace::soundSettings);
            ASSERT_TRUE(card);
            int acted = 0;
            CardBackdrop backdrop(theme, 480);
            // Created without a parent; place() adds it to the backdrop's layout, which makes the
            // backdrop its owner. The backdrop is local to the loop body, so each view goes with
            // its round, before the counter its callback refers to.
            auto* view = new PermissionCardView(
                theme, *card, [&] { ++acted; }, CardWaiting::no, CardSize::full);
            backdrop.place(view);
            const auto name = "card-" + std::string(rawValue(permission)) + "-" + std::string(rawValue(state));
            grabIn(backdrop, Platform::Appearance::light, name);
            // The labels are found by object name, so renaming one in the view breaks these
            // lookups.
            EXPECT_EQ(view->findChild<TavoText*>("card-title")->text().toStdString(), card->title);
            EXPECT_EQ(view->findChild<TavoText*>("card-body")->text().toStdString(), card->body);
            EXPECT_EQ(view->findChild<TavoText*>("card-still-works")->text().toStdString(), card->stillWorks);
            EXPECT_EQ(view->spacing(), 12);
            // A card without an action must have no button at all, not a hidden or disabled one,
            // and there is then nothing for Return to press.
            if (card->action == PermissionCard::Action::none) {
                EXPECT_EQ(view->button(), nullptr) << name;
                continue;
            }
            ASSERT_NE(view->button(), nullptr) << name;
            EXPECT_EQ(view->button()->text().toStdString(), card->actionLabel);
            // A full card's button answers return.
            QTest::keyClick(view, Qt::Key_Return);
            // The counter starts at 0 for each card, so 1 means that Return ran this card's action
            // exactly once.
            EXPECT_EQ(acted, 1) << name;
        }
}

TEST_F(PermissionCardViewTest, CompactAndWaitingForms) {
    const auto card = *PermissionCard::make(Permission::microphone, State::notAsked);
    int acted = 0;
    CardBackdrop compactBackdrop(theme, 488);
    auto* compact = new PermissionCardView(
        theme, card, [&] { ++acted; }, CardWaiting::no, CardSize::compact);
    compactBackdrop.place(compact);
    // One view is grabbed in both looks, so it has to follow the theme's change while it is alive.
    for (auto look : bothLooks)
        grabIn(compactBackdrop, look, "card-compact");
    // The compact form sets its rows 4 apart where the full form uses 12, and the layout has to
    // use the value that spacing() reports.
    EXPECT_EQ(compact->spacing(), 4);
    EXPECT_EQ(compact->layout()->spacing(), 4);
    // Return leaves the count at 0, and the click below raises it to 1: the compact button works
    // but has to be pressed itself.
    QTest::keyClick(compact, Qt::Key_Return);
    EXPECT_EQ(acted, 0) << "no default button in the compact form";
    compact->button()->click();
    EXPECT_EQ(acted, 1);

    CardBackdrop waitingBackdrop(theme, 480);
    // The callback is empty because this part checks only what the waiting form shows and in which
    // order; its button is never pressed.
    auto* waiting = new PermissionCardView(
        theme, *PermissionCard::make(Permission::microphone, State::denied, SettingsPlace::soundSettings), [] {},
        CardWaiting::yes, CardSize::full);
    waitingBackdrop.place(waiting);
    grabIn(waitingBackdrop, Platform::Appearance::light, "card-waiting");
    auto* line = waiting->findChild<TavoText*>("card-waiting");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), waitingLine);
    EXPECT_GT(line->x(), waiting->button()->x()) << "the button, then the spinner and the line";
    EXPECT_NE(waiting->findChild<QWidget*>("card-spinner"), nullptr);
}

TEST_F(PermissionCardViewTest, KeychainWaitLineAsksOncePerPress) {
    Platform::ManualExecutor executor;
    int refreshed = 0;
    CardBackdrop backdrop(theme, 420);
    // The co_return makes this lambda a coroutine, so the count rises when its body runs, not when
    // a task is merely created. That is why the count is read after runReady().
    auto* line = new KeychainWaitLine(theme, executor, [&]() -> Platform::Task<void> {
        ++refreshed;
        co_return;
    });
    backdrop.place(line);
    for (auto look : bothLooks)
        grabIn(backdrop, look, "keychain-wait-line");
    EXPECT_EQ(line->findChild<TavoText*>("keychain-wait-line")->text(), KeychainWaitLine::line);
    // The key never arrives through a synchronised keychain here: the line
    // says so and points to the recovery phrase, rather than asking to wait.
    const QString said = KeychainWaitLine::line;
    // These checks look at the meaning of the constant itself, since the comparison above would
    // pass with any wording.
    EXPECT_FALSE(said.contains("iCloud")) << said.toStdString();
    EXPECT_TRUE(said.contains("does not reach this computer by itself")) << said.toStdString();
    EXPECT_TRUE(said.contains("recovery phrase")) << said.toStdString();
    // Both presses come before runReady(), so the second must be neither dropped nor merged with
    // the first: two presses, two refreshes.
    line->checkAgain()->click();
    line->checkAgain()->click();
    executor.runReady();
    EXPECT_EQ(refreshed, 2);
}

}  // namespace
}  // namespace tavo_helper
