#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "tavo_helper/Permissions/Permission.h"

#include <functional>
#include <memory>
#include <optional>

namespace tavo_helper {

// Tells of each time the app becomes the active one: gives a subscription
// that keeps `listener` registered while it lives. Listeners run on the main
// thread.
using ActivationSource = std::function<Platform::Subscription(std::function<void()> listener)>;

// Watches one permission until its state changes, so a window can go on by
// itself once the person has acted: it reads the state once a second and
// each time the app becomes active, and reports each change of the known
// state once. The first reading (at start) is not reported; a reading that
// tells nothing neither reports nor resets the last known state.
//
// Main thread only; `read` and `changed` run there, one at a time, never
// inside one another. `changed` may stop or drop the watch. A watch dropped
// without being stopped makes no further reads or reports.
class PermissionWatch {
public:
    using Reader = std::function<std::optional<PermissionState>(Permission)>;
    using Report = std::function<void(PermissionState)>;

    static constexpr Platform::Executor::Clock::duration interval = std::chrono::seconds(1);

    PermissionWatch(Platform::Executor& main, Permission permission, Reader read, Report changed,
                    ActivationSource activations = {});
    ~PermissionWatch();
    PermissionWatch(const PermissionWatch&) = delete;
    PermissionWatch& operator=(const PermissionWatch&) = delete;

    // (Re)starts: reads the first state and begins the poll and the
    // activation re-reads. A second start leaves one poll and one observer.
    void start();
    // Ends the poll and the activation re-reads; nothing is reported after.
    void stop();

    bool watching() const;
    Permission permission() const;
    std::optional<PermissionState> last() const;

private:
    struct State;
    Platform::Executor& main_;
    std::shared_ptr<State> state_;
};

}  // namespace tavo_helper
