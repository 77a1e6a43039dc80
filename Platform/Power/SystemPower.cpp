#include "Platform/Power/SystemPower.h"

#include "Platform/Log/Log.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

namespace Platform {

namespace {

std::optional<long long> readNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

std::optional<std::string> readWord(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string word;
    if (!(in >> word)) return std::nullopt;
    return word;
}

// One property of one bus name, as text; none when nothing answers.
std::optional<std::string> textProperty(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                                        const char* property) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    if (!reply) {
        // No daemon is the common case on a desktop without one: not a failure.
        if (!g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
            !g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
            log(LogLevel::debug, std::string("power: ") + name + " did not answer: " + error->message);
        g_error_free(error);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

// Reads one value on a thread of its own and calls when it changed.
template <class Reading>
class Poll final : public PowerState::Observation {
public:
    // The first reading is taken here, so that a change right after the
    // observation began is news.
    Poll(std::chrono::milliseconds interval, std::function<Reading()> read, PowerState::Changed changed)
        : thread_([interval, last = read(), read = std::move(read), changed = std::move(changed),
                   this](std::stop_token stop) mutable {
              std::unique_lock guard(mutex_);
              while (!wake_.wait_for(guard, stop, interval, [] { return false; })) {
                  if (stop.stop_requested()) return;
                  guard.unlock();
                  Reading now = read();
                  if (now != last) {
                      last = now;
                      changed();
                  }
                  guard.lock();
              }
          }) {}

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;  // last: joined before the rest goes
};

}  // namespace

SystemPower::SystemPower() : SystemPower(Options{}) {}
SystemPower::SystemPower(Options options) : options_(std::move(options)) {}

std::optional<std::string> SystemPower::activeProfile() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        // No system bus (a container, a bare session): nothing tells, so nothing is held.
        g_error_free(error);
        return std::nullopt;
    }
    auto profile = textProperty(bus, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                                "net.hadess.PowerProfiles", "ActiveProfile");
    if (!profile)
        profile = textProperty(bus, "org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
                               "org.freedesktop.UPower.PowerProfiles", "ActiveProfile");
    g_object_unref(bus);
    return profile;
}

std::optional<ThermalState> SystemPower::zoneState(const std::filesystem::path& zone) {
    const auto temp = readNumber(zone / "temp");
    if (!temp) return std::nullopt;
    // A zone tells how hot is too hot through its trip points: fans first
    // ("active"), then throttling ("passive"), then "hot", then shutdown
    // ("critical"). Throttling is where work should wait.
    std::optional<ThermalState> state;
    for (int trip = 0;; ++trip) {
        const auto prefix = "trip_point_" + std::to_string(trip) + "_";
        const auto type = readWord(zone / (prefix + "type"));
        if (!type) break;
        const auto at = readNumber(zone / (prefix + "temp"));
        if (!at || *at <= 0) continue;  // unset trips read as 0 or less
        ThermalState step = ThermalState::nominal;
        if (*type == "active")
            step = ThermalState::fair;
        else if (*type == "passive")
            step = ThermalState::serious;
        else if (*type == "hot" || *type == "critical")
            step = ThermalState::critical;
        else
            continue;
        const auto reached = *temp >= *at ? step : ThermalState::nominal;
        state = std::max(state.value_or(ThermalState::nominal), reached);
    }
    return state;
}

bool SystemPower::lowPowerMode() {
    if (options_.profiles == Options::Profiles::none) return false;
    return activeProfile() == "power-saver";
}

ThermalState SystemPower::thermalState() {
    auto state = ThermalState::nominal;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(options_.thermalRoot, error)) {
        if (entry.path().filename().string().rfind("thermal_zone", 0) != 0) continue;
        if (auto zone = zoneState(entry.path())) state = std::max(state, *zone);
    }
    return state;
}

std::unique_ptr<PowerState::Observation> SystemPower::observeLowPower(Changed changed) {
    return std::make_unique<Poll<bool>>(
        options_.interval, [power = SystemPower(options_)]() mutable { return power.lowPowerMode(); },
        std::move(changed));
}

std::unique_ptr<PowerState::Observation> SystemPower::observeThermal(Changed changed) {
    return std::make_unique<Poll<ThermalState>>(
        options_.interval, [power = SystemPower(options_)]() mutable { return power.thermalState(); },
        std::move(changed));
}

}  // namespace Platform
