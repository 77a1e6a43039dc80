/*
 * Wraps a login item service in three callables and turns raw status numbers into the status type.
 */
#include "tavo_helper/Model/LoginItem.h"

namespace tavo_helper {

LoginItem LoginItem::over(Platform::LoginItemService& service) {
    // Each callable holds a reference to the service, not a copy, so every call reaches the live
    // service.
    return LoginItem{[&service] { return service.status(); }, [&service] { service.registerItem(); },
                     [&service] { service.unregisterItem(); }};
}

LoginItem::Status LoginItem::statusFromRaw(long long raw) {
    switch (raw) {
        case 1:
            return Status::enabled;
        case 2:
            return Status::requiresApproval;
        case 3:
            return Status::notFound;
        default:
            return Status::notRegistered;
    }
}

}  // namespace tavo_helper
