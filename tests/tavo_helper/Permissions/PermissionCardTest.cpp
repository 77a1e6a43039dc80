/*
 * Pins down the card a person is shown for a permission, word for word. PermissionCard::make takes
 * the permission, its state and the settings place that can be opened, and returns an optional
 * card: nothing for a granted permission, a full card for the other two states. The table compares
 * whole cards, so a change to a text, an action or a button has to be made here as well. The place
 * makes a difference for the denied microphone, which therefore has two rows.
 */
#include "tavo_helper/Permissions/PermissionCard.h"

#include <gtest/gtest.h>

namespace tavo_helper {
namespace {

using Action = PermissionCard::Action;
using State = PermissionState;

// A granted permission leaves nothing to ask for. Both places are tried, so that having settings
// to open does not bring up a card by itself.
TEST(PermissionCard, NoneForGranted) {
    for (auto permission : allPermissions)
        for (auto place : {SettingsPlace::none, SettingsPlace::soundSettings})
            EXPECT_EQ(PermissionCard::make(permission, State::granted, place), std::nullopt) << rawValue(permission);
}

// Every text as the person reads it. On Linux the cards that sent the person
// to System Settings say what to do here, and have no button.
TEST(PermissionCard, EveryTextExactly) {
    // Nine rows: four permissions, each not asked and denied, with the denied microphone once for
    // each place. A new permission needs its rows added by hand, since nothing here compares the
    // table with allPermissions.
    const struct {
        Permission permission;
        // Granted has no row, because make returns no card for it and the ASSERT in the loop would
        // end the test.
        State state;
        // With soundSettings the denied microphone gets a button that opens them; with none the
        // same state gets advice in words and no button.
        SettingsPlace place;
        // The texts stand in this order: heading, explanation, action, button text, and last what
        // is lost or still works without the permission. Action::none goes with an empty button
        // text in each row; ask and openSettings come with a label.
        PermissionCard card;
    } cases[] = {
        {Permission::fullDiskAccess,
         State::notAsked,
         SettingsPlace::none,
         {"allow reading Apple Notes' own files",
          "Apple Notes keeps checklist ticks, numbered lists and headings in its own files, which this computer opens "
          "only to accounts allowed to read them. make those files readable for your account, and this window goes on "
          "by itself.",
          Action::none, "",
          "without it, checklists arrive without their ticks and numbered lists and headings as plain lines."}},
        {Permission::notesAutomation,
         State::notAsked,
         SettingsPlace::none,
         {"read your Apple Notes",
          "tavo helper reads your notes through Apple Notes itself, with the osascript program of this computer; "
          "nothing else asks first. Apple Notes is not changed.",
          Action::ask, "let tavo helper read Apple Notes", "quick capture and your notes in tavo work without it."}},
        {Permission::microphone,
         State::notAsked,
         SettingsPlace::none,
         {"voice notes use the microphone",
          "tavo helper records only while this panel is open, and writes it out on this computer. nothing else asks "
          "first.",
          Action::ask, "record with the microphone", "type now, and it is kept the same way."}},
        {Permission::mailAndMessages,
         State::notAsked,
         SettingsPlace::none,
         {"allow reading mail and messages",
          "tavo helper reads mail and messages on this computer only to find dates, events and things you said you "
          "would do, and only while this is on. this computer opens them only to accounts allowed to read them. make "
          "Library/Mail and Library/Messages in your home folder readable for your account, and this window goes on "
          "by itself. what is read stays on this computer. nothing is kept but the dates it finds and how many items "
          "it read.",
          Action::none, "", "without it, tavo still finds the dates inside your notes, and nothing else changes."}},
        {Permission::fullDiskAccess,
         State::denied,
         SettingsPlace::none,
         {"importing without Apple Notes' own files",
          "checklists arrive without their ticks, and numbered lists and headings as plain lines.", Action::none, "",
          "every note still arrives, with all its words."}},
        {Permission::notesAutomation,
         State::denied,
         SettingsPlace::none,
         {"tavo helper cannot read Apple Notes",
          "this computer does not let tavo helper run osascript, so nothing can be imported. let your account run "
          "osascript, and this window goes on by itself.",
          Action::none, "", "quick capture and your notes in tavo work without it."}},
        {Permission::microphone,
         State::denied,
         SettingsPlace::soundSettings,
         {"the microphone is off for tavo helper",
          "turn on a microphone in your sound settings, and the next note records.", Action::openSettings,
          "open sound settings", "type now, and it is kept the same way."}},
        {Permission::microphone,
         State::denied,
         SettingsPlace::none,
         {"the microphone is off for tavo helper",
          "connect a microphone or turn one on for your account, and the next note records.", Action::none, "",
          "type now, and it is kept the same way."}},
        {Permission::mailAndMessages,
         State::denied,
         SettingsPlace::none,
         {"mail and messages stay unread",
          "tavo helper has no access to them, so it reads none. make them readable for your account to let it find "
          "dates there, or leave it off.",
          Action::none, "", "tavo still finds the dates inside your notes, and nothing else changes."}},
    };
    // The rows do not depend on one another: make is given all it needs as arguments, so their
    // order is free.
    for (const auto& c : cases) {
        const auto made = PermissionCard::make(c.permission, c.state, c.place);
        // Stops the test at a missing card, because the next line dereferences the optional, which
        // is undefined when it is empty.
        ASSERT_TRUE(made) << rawValue(c.permission);
        // EXPECT rather than ASSERT, so that one run reports every row whose card differs.
        EXPECT_EQ(*made, c.card) << rawValue(c.permission) << " " << rawValue(c.state);
    }
    // Only the microphone has a place to go to; the others ignore it.
    EXPECT_EQ(PermissionCard::make(Permission::fullDiskAccess, State::denied, SettingsPlace::soundSettings),
              PermissionCard::make(Permission::fullDiskAccess, State::denied));
}

}  // namespace
}  // namespace tavo_helper
