#pragma once

#include "Platform/Power/PowerState.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace Platform {

// The power state Linux tells: power-profiles-daemon's active profile on
// the system bus ("power-saver" is low power), and the thermal zones under
// /sys/class/thermal measured against their own trip points. Neither sends
// news a program can wait on everywhere, so observations read again every
// `interval` and call when the reading changed. An observation keeps its own
// copy of the options and may outlive this object.
class SystemPower final : public PowerState {
public:
    struct Options {
        std::filesystem::path thermalRoot = "/sys/class/thermal";
        // Asks the system bus; off in tests that must not depend on the machine.
        enum class Profiles { systemBus, none } profiles = Profiles::systemBus;
        std::chrono::milliseconds interval = std::chrono::seconds(5);
    };

    SystemPower();
    explicit SystemPower(Options options);

    bool lowPowerMode() override;
    ThermalState thermalState() override;
    std::unique_ptr<Observation> observeLowPower(Changed changed) override;
    std::unique_ptr<Observation> observeThermal(Changed changed) override;

    // The thermal step of one zone's temperature against its trip points
    // (millidegrees); none when the zone tells nothing usable.
    static std::optional<ThermalState> zoneState(const std::filesystem::path& zone);
    // The active profile of power-profiles-daemon, none when nothing answers.
    static std::optional<std::string> activeProfile();

private:
    Options options_;
};

}  // namespace Platform
