/*
 * Gives SystemPower a made-up thermal tree in a temporary folder and checks the state it derives.
 * writeZone lays a zone out as Linux does under sysfs, and the tests go from one zone, to the
 * worst of several, to an observation that reports a change. Where a SystemPower is built, its
 * root points into the temporary folder and its profiles are set to none, so the machine's own
 * temperatures play no part.
 */
#include "Platform/Power/SystemPower.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace Platform {
namespace {

using TestSupport::TemporaryFolder;

// Temperatures are in thousandths of a degree Celsius, as in sysfs: 80000 is 80 °C.
struct Trip {
    std::string type;
    long long temp;
};

// Trips are numbered from 0 in the order given, so laptop's second entry becomes trip_point_1_type
// "passive" and trip_point_1_temp 80000. Without a temperature no temp file is written at all.
// Existing files are overwritten, but surplus ones from an earlier call stay.
void writeZone(const std::filesystem::path& zone, std::optional<long long> temp, const std::vector<Trip>& trips) {
    std::filesystem::create_directories(zone);
    if (temp) std::ofstream(zone / "temp") << *temp << "\n";
    for (std::size_t i = 0; i < trips.size(); ++i) {
        std::ofstream(zone / ("trip_point_" + std::to_string(i) + "_type")) << trips[i].type << "\n";
        std::ofstream(zone / ("trip_point_" + std::to_string(i) + "_temp")) << trips[i].temp << "\n";
    }
}

const std::vector<Trip> laptop{{"active", 50000}, {"passive", 80000}, {"hot", 95000}, {"critical", 105000}};

TEST(SystemPower, AZoneIsMeasuredAgainstItsOwnTripPoints) {
    struct Case {
        std::string title;
        std::optional<long long> temp;
        std::vector<Trip> trips;
        // None means that the zone allows no judgement, which is not the same as nominal.
        std::optional<ThermalState> state;
    } cases[] = {
        {"cool", 40000, laptop, ThermalState::nominal},
        {"fans on", 50000, laptop, ThermalState::fair},
        {"throttling", 85000, laptop, ThermalState::serious},
        {"hot", 95000, laptop, ThermalState::critical},
        {"beyond critical", 110000, laptop, ThermalState::critical},
        {"no trip points", 90000, {}, std::nullopt},
        {"no temperature", std::nullopt, laptop, std::nullopt},
        {"unset trips are skipped", 90000, {{"passive", 0}, {"critical", -1}}, std::nullopt},
        {"unknown trip kinds are skipped", 90000, {{"weird", 10000}, {"passive", 85000}}, ThermalState::serious},
    };
    // Reaching a trip point is enough: 50000 meets "active" and gives fair, 95000 meets "hot" and
    // gives critical, while 85000 lies between "passive" and "hot" and gives serious. Trips at 0
    // or -1 do not count, although 90000 is above both.
    for (const auto& c : cases) {
        // A new folder for each case, or the trip files of an earlier one would still be there for
        // "no trip points".
        TemporaryFolder folder("power-test");
        writeZone(folder / "zone", c.temp, c.trips);
        EXPECT_EQ(SystemPower::zoneState(folder / "zone"), c.state) << c.title;
    }
}

TEST(SystemPower, TheHottestZoneCountsAndNothingToldMeansNothingHeld) {
    TemporaryFolder root("power-test");
    SystemPower::Options options;
    options.thermalRoot = root.path();
    options.profiles = SystemPower::Options::Profiles::none;
    SystemPower power(options);
    EXPECT_EQ(power.thermalState(), ThermalState::nominal) << "no zones";
    EXPECT_FALSE(power.lowPowerMode());

    // These zones appear after the object was built and read once, so the folder has to be read
    // again on each call.
    writeZone(root / "thermal_zone0", 40000, laptop);
    writeZone(root / "thermal_zone1", 86000, laptop);
    // Its 99000 lies above "hot" and would make the answer critical if the folder were counted.
    writeZone(root / "cooling_device0", 99000, laptop);  // not a zone
    EXPECT_EQ(power.thermalState(), ThermalState::serious);

    options.thermalRoot = root / "missing";
    EXPECT_EQ(SystemPower(options).thermalState(), ThermalState::nominal);
}

TEST(SystemPower, AnObservationCallsWhenTheReadingChanges) {
    TemporaryFolder root("power-test");
    writeZone(root / "thermal_zone0", 40000, laptop);
    SystemPower::Options options;
    options.thermalRoot = root.path();
    options.profiles = SystemPower::Options::Profiles::none;
    options.interval = std::chrono::milliseconds(5);

    std::mutex mutex;
    std::condition_variable called;
    int calls = 0;
    // The callback may run on another thread, so the counter is touched only under the mutex.
    auto observation = SystemPower(options).observeThermal([&] {
        std::lock_guard guard(mutex);
        ++calls;
        called.notify_all();
    });
    // From 40000 to 100000 the state goes from nominal to critical, which is one change and so one
    // call.
    std::ofstream(root / "thermal_zone0" / "temp") << 100000 << "\n";
    {
        std::unique_lock guard(mutex);
        // The predicate covers a call that came before the wait as well as a spurious wakeup; the
        // ten seconds are only a ceiling.
        ASSERT_TRUE(called.wait_for(guard, std::chrono::seconds(10), [&] { return calls == 1; }));
    }
    // Ending it stops the calls: a change after that reaches nobody.
    observation.reset();
    std::ofstream(root / "thermal_zone0" / "temp") << 40000 << "\n";
    std::lock_guard guard(mutex);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace Platform
