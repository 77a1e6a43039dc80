/*
 * Chooses the words and the button for a permission that is not granted. The choice runs from the
 * permission to the state, and for a denied microphone on to the place where it can be changed.
 * Cards without a button come from settingsCard, which sets the action to none and the label to
 * empty together; the others name an action and its label side by side.
 */
#include "tavo_helper/Permissions/PermissionCard.h"

namespace tavo_helper {

namespace {

using Action = PermissionCard::Action;

// Linux has no System Settings: where a card sent the person there, it says
// what to do here instead, and a button that could open nothing is left out.
PermissionCard settingsCard(std::string title, std::string body, std::string stillWorks) {
    // The values fill the struct in the order its fields are declared: title, body, action,
    // actionLabel, stillWorks. Four of the five are strings, so swapping two of those fields in
    // the header would still compile and show the texts in the wrong places.
    return {std::move(title), std::move(body), Action::none, "", std::move(stillWorks)};
}

}  // namespace

std::optional<PermissionCard> PermissionCard::make(Permission permission, PermissionState state, SettingsPlace place) {
    if (state == PermissionState::granted) return std::nullopt;
    // Granted has already left, so from here on false means denied.
    const bool notAsked = state == PermissionState::notAsked;
    switch (permission) {
        case Permission::fullDiskAccess:
            // The promise that the window goes on by itself holds only while something reads the
            // state again, as PermissionWatch does once a second.
            if (notAsked)
                return settingsCard("allow reading Apple Notes' own files",
                                    "Apple Notes keeps checklist ticks, numbered lists and headings in its own files, "
                                    "which this computer opens only to accounts allowed to read them. make those files "
                                    "readable for your account, and this window goes on by itself.",
                                    "without it, checklists arrive without their ticks and numbered lists and "
                                    "headings as plain lines.");
            // PermissionReader gives denied here when the files cannot be read and the person
            // chose to go on without them, so the card tells what that costs and asks for nothing.
            return settingsCard("importing without Apple Notes' own files",
                                "checklists arrive without their ticks, and numbered lists and headings as plain "
                                "lines.",
                                "every note still arrives, with all its words.");
        case Permission::notesAutomation:
            if (notAsked)
                return PermissionCard{"read your Apple Notes",
                                      "tavo helper reads your notes through Apple Notes itself, with the osascript "
                                      "program of this computer; nothing else asks first. Apple Notes is not "
                                      "changed.",
                                      Action::ask, "let tavo helper read Apple Notes",
                                      "quick capture and your notes in tavo work without it."};
            // No ask button: askNotesAutomation runs the same check as the plain reading, so
            // asking again would change nothing.
            return settingsCard("tavo helper cannot read Apple Notes",
                                "this computer does not let tavo helper run osascript, so nothing can be imported. "
                                "let your account run osascript, and this window goes on by itself.",
                                "quick capture and your notes in tavo work without it.");
        case Permission::microphone:
            // PermissionReader answers only granted or denied for the microphone, so this card
            // shows only when a caller passes notAsked itself.
            if (notAsked)
                return PermissionCard{"voice notes use the microphone",
                                      "tavo helper records only while this panel is open, and writes it out on this "
                                      "computer. nothing else asks first.",
                                      Action::ask, "record with the microphone",
                                      "type now, and it is kept the same way."};
            // The one case where the place counts. Denied with soundSettings gives a card with the
            // button "open sound settings"; denied with none falls through to the next card, with
            // no button and an empty label.
            if (place == SettingsPlace::soundSettings)
                return PermissionCard{"the microphone is off for tavo helper",
                                      "turn on a microphone in your sound settings, and the next note records.",
                                      Action::openSettings, "open sound settings",
                                      "type now, and it is kept the same way."};
            return settingsCard("the microphone is off for tavo helper",
                                "connect a microphone or turn one on for your account, and the next note records.",
                                "type now, and it is kept the same way.");
        case Permission::mailAndMessages:
            // This text makes promises about what is read, where it stays and what is kept. A
            // change to the mail reader that alters one of them must change the words too.
            if (notAsked)
                return settingsCard("allow reading mail and messages",
                                    "tavo helper reads mail and messages on this computer only to find dates, events "
                                    "and things you said you would do, and only while this is on. this computer opens "
                                    "them only to accounts allowed to read them. make Library/Mail and "
                                    "Library/Messages in your home folder readable for your account, and this window "
                                    "goes on by itself. what is read stays on this computer. nothing is kept but the "
                                    "dates it finds and how many items it read.",
                                    "without it, tavo still finds the dates inside your notes, and nothing else "
                                    "changes.");
            // Denied means the stores are blocked and the person turned the reader down; the card
            // still says how to allow it later.
            return settingsCard("mail and messages stay unread",
                                "tavo helper has no access to them, so it reads none. make them readable for your "
                                "account to let it find dates there, or leave it off.",
                                "tavo still finds the dates inside your notes, and nothing else changes.");
    }
    // Every case above returns, so only a value outside the enum gets here, and it gets no card,
    // as granted does.
    return std::nullopt;
}

}  // namespace tavo_helper
