#pragma once

#include "tavo_helper/Model/LoginItem.h"

namespace TestSupport {

// A login item with a scripted status and failures, counting the changes
// asked of it. It must outlive the model it is given to.
struct ScriptedLoginItem {
    tavo_helper::LoginItem::Status status = tavo_helper::LoginItem::Status::notRegistered;
    // What a registration leads to.
    tavo_helper::LoginItem::Status registered = tavo_helper::LoginItem::Status::enabled;
    bool fails = false;
    int registrations = 0, unregistrations = 0;

    tavo_helper::LoginItem item();
};

}  // namespace TestSupport
