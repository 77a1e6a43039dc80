/*
 * Plays the machine's power state for tests: two values behind one mutex, and a list of observers
 * for each. The observation handed back owns the callback while the list keeps a weak reference,
 * so dropping the observation ends the news. A change picks the callbacks and stores the values
 * under the lock, then calls out after releasing it.
 */
#pragma once

#include "Platform/Power/PowerState.h"

#include <mutex>
#include <vector>

namespace TestSupport {

// A power state the test sets; `change` calls the live observers of what
// changed, as the system's news would, from the calling thread.
class FakePower : public Platform::PowerState {
public:
    bool lowPowerMode() override {
        std::lock_guard guard(mutex_);
        return lowPower_;
    }
    Platform::ThermalState thermalState() override {
        std::lock_guard guard(mutex_);
        return thermal_;
    }
    std::unique_ptr<Observation> observeLowPower(Changed changed) override {
        return observe(lowPowerObservers_, std::move(changed));
    }
    std::unique_ptr<Observation> observeThermal(Changed changed) override {
        return observe(thermalObservers_, std::move(changed));
    }

    void change(bool lowPower, Platform::ThermalState thermal) {
        // Shared pointers keep each picked callback alive until its call, even if its observation
        // is dropped in between.
        std::vector<std::shared_ptr<Changed>> told;
        {
            std::lock_guard guard(mutex_);
            // Compared before the new values are stored. Going from off and nominal to on and
            // nominal calls the low power observers alone; setting the same values again calls
            // nobody.
            if (lowPower != lowPower_) live(lowPowerObservers_, told);
            if (thermal != thermal_) live(thermalObservers_, told);
            lowPower_ = lowPower;
            thermal_ = thermal;
        }
        // The lock is released by now: a callback that reads lowPowerMode() takes the same
        // non-recursive mutex, and it finds the new value.
        for (auto& observer : told)
            (*observer)();
    }
    std::size_t observations() {
        std::lock_guard guard(mutex_);
        std::vector<std::shared_ptr<Changed>> all;
        live(lowPowerObservers_, all);
        live(thermalObservers_, all);
        return all.size();
    }

private:
    using Observers = std::vector<std::weak_ptr<Changed>>;
    struct Held : Observation {
        std::shared_ptr<Changed> changed;
    };
    std::unique_ptr<Observation> observe(Observers& observers, Changed changed) {
        auto held = std::make_unique<Held>();
        held->changed = std::make_shared<Changed>(std::move(changed));
        std::lock_guard guard(mutex_);
        observers.push_back(held->changed);
        return held;
    }
    // Call with mutex_ held. Expired entries are skipped but stay in the list.
    static void live(const Observers& observers, std::vector<std::shared_ptr<Changed>>& into) {
        for (const auto& weak : observers)
            if (auto observer = weak.lock()) into.push_back(observer);
    }

    std::mutex mutex_;
    bool lowPower_ = false;
    Platform::ThermalState thermal_ = Platform::ThermalState::nominal;
    Observers lowPowerObservers_, thermalObservers_;
};

}  // namespace TestSupport
