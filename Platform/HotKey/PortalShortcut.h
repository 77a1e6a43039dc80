#pragma once

#include "Platform/Async/Executor.h"

#include <functional>
#include <memory>
#include <string>

namespace Platform {

// One global shortcut taken through the desktop's portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus): a session
// made with the shortcut, the shortcut bound in it unless the session holds
// it with a key already, and its activations. The desktop may ask the
// person first, who may choose another key or decline. Nothing here waits
// for that: the calls are asynchronous, made on a thread of this object's
// own, and every answer is posted to the main executor, never after this
// object is gone. The session lasts while the object lives.
//
// The portal's name is followed for the object's whole life: a portal that
// starts late (after the first question gave up) or starts again gets a new
// session, and so does one whose desktop half (the backend behind the
// portal) ended and came back, which the portal never tells its sessions.
//
// Only the portal's own signals count: they are matched on the unique bus
// name that owns the portal's name, so no other program on the bus can press
// the shortcut.
class PortalShortcut {
public:
    struct Shortcut {
        std::string id;  // ours; the desktop hands it back on each activation
        std::string description;
        std::string preferredTrigger;  // in the portal's notation, "CTRL+ALT+LOGO+n"
        // The session's handle token, the same every run: desktops keep the
        // key bound under it. Letters, digits and '_'.
        std::string sessionToken;
        // A key was bound before (in an earlier run): a session that holds
        // the shortcut without a key then means the person took it away,
        // and it is not bound again.
        bool hadKey = false;
    };
    enum class Lack {
        noPortal,    // nothing on the bus offers global shortcuts (yet: a key may still come)
        declined,    // the person said no when the desktop asked
        noKey,       // the desktop ended the request otherwise, or bound no key
        keyRemoved,  // the desktop holds no key where it held one (the person's choice)
        closed,      // the desktop ended the session later, or the portal went for good
    };
    struct Answers {
        // The shortcut works: how to press it, as the desktop words it.
        // Again whenever the desktop changes it.
        std::function<void(std::string trigger)> bound;
        // There is no working shortcut, and why. A key bound later (the person
        // chose one in the desktop's settings) still comes as `bound`.
        std::function<void(Lack)> lacking;
        std::function<void()> activated;
    };

    // `address`: the session bus, in D-Bus address form.
    PortalShortcut(Executor& main, std::string address, Shortcut shortcut, Answers answers);
    // Closes what is open at the portal (the request, the session) and ends
    // the connection; waits for the bus thread.
    ~PortalShortcut();
    PortalShortcut(const PortalShortcut&) = delete;
    PortalShortcut& operator=(const PortalShortcut&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform
