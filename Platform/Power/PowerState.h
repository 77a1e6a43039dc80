#pragma once

#include <functional>
#include <memory>

namespace Platform {

// How hot the machine runs, in the four steps the jobs hold reads.
enum class ThermalState { nominal, fair, serious, critical };

// What the machine tells of its power: whether it saves power, and how hot
// it is. Where nothing tells, it answers "no" and "nominal", so that nothing
// is ever held back for it.
class PowerState {
public:
    // Keeps an observation going; dropping it ends the calls.
    class Observation {
    public:
        virtual ~Observation() = default;
    };
    using Changed = std::function<void()>;

    virtual ~PowerState() = default;

    virtual bool lowPowerMode() = 0;
    virtual ThermalState thermalState() = 0;
    // `changed` is called, on a thread of the observer's own, after the
    // reading may have changed; it must only hand the news on.
    virtual std::unique_ptr<Observation> observeLowPower(Changed changed) = 0;
    virtual std::unique_ptr<Observation> observeThermal(Changed changed) = 0;
};

}  // namespace Platform
