#pragma once

#include "Platform/Desktop/LoginItemService.h"

#include <functional>

namespace tavo_helper {

// The helper's login item as three functions, so the model can be given the
// system's or a test's.
struct LoginItem {
    using Status = Platform::LoginItemStatus;

    std::function<Status()> read;
    std::function<void()> registerItem;    // may throw
    std::function<void()> unregisterItem;  // may throw

    // Over a service that outlives the item.
    static LoginItem over(Platform::LoginItemService& service);
    // A raw status value 0...3 in the order of Status; any other is notRegistered.
    static Status statusFromRaw(long long raw);
};

}  // namespace tavo_helper
