/*
 * Runs the mail reader's screen: it derives a stage from the on switch and from whether the mail
 * stores can be read, scans recent mail, and publishes counts and found rows. A scan reads the
 * records off the main executor, hands them to the core, then fetches the rows. While access is
 * blocked, a watch polls for a change and starts a scan once the stores become readable. Turning
 * the reader off raises an era number, by which a scan still under way learns that its results are
 * no longer wanted.
 */
#include "tavo_helper/Mail/MailReaderModel.h"

#include "Platform/Async/Cancelled.h"
#include "Platform/Async/Offload.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Sqlite/SnapshotFolder.h"
#include "tavo_helper/Mail/MailScanRecords.h"
#include "tavo_helper/Mail/SystemTimeZone.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tavo_helper {

using Platform::Task;
using ZorurAzaMail::MailStores;

// The scan and the watch take weak_from_this(), which is empty unless a shared_ptr owns the model.
// Without such an owner both would end at their first check.
std::shared_ptr<MailReaderModel> MailReaderModel::make(Platform::Executor& main, Surroundings surroundings) {
    return std::shared_ptr<MailReaderModel>(new MailReaderModel(main, std::move(surroundings)));
}

MailReaderModel::MailReaderModel(Platform::Executor& main, Surroundings surroundings)
    : surroundings_(std::move(surroundings)),
      homeStores_(MailStores::inHome(Platform::homeFolder(Platform::processEnvironment()))),
      tasks_(main) {}

MailReaderModel::~MailReaderModel() = default;

// A supplied source of stores is asked again on each call, while the home folder's stores are
// worked out once, in the constructor.
MailStores MailReaderModel::stores() const {
    if (surroundings_.stores) return surroundings_.stores();
    return homeStores_;
}

bool MailReaderModel::isOn() const { return surroundings_.defaults->boolean(onKey).value_or(false); }

MailReaderModel::PermissionState MailReaderModel::readState() const {
    // Whatever is not blocked counts as granted, including absent stores and an unwritable cache.
    // The saved flag only tells a refusal from a question not yet asked.
    if (stores().access() != MailStores::Access::blocked) return PermissionState::granted;
    return surroundings_.defaults->boolean(declinedKey).value_or(false) ? PermissionState::denied
                                                                        : PermissionState::notAsked;
}

void MailReaderModel::refreshStage() {
    const bool declined = surroundings_.defaults->boolean(declinedKey).value_or(false);
    const bool on = isOn();
    const auto stores = this->stores();
    const auto access = stores.access();  // probed whether or not the reader is on
    Stage next = Stage::idle();
    if (on) {
        switch (access) {
            case MailStores::Access::readable:
                next = Stage::ready();
                break;
            case MailStores::Access::absent:
                next = Stage::nothingHere();
                break;
            case MailStores::Access::blocked:
                next = Stage::needsAccess(declined ? PermissionState::denied : PermissionState::notAsked);
                break;
            case MailStores::Access::cacheUnwritable: {
                const auto place = stores.snapshots ? stores.snapshots->place() : Platform::snapshotsFolder();
                next = Stage::cacheUnwritable(place.string());
                break;
            }
        }
    }
    // The stage and the watch change together: the watch runs only while access is needed. Each
    // pass through that stage replaces a running watch with a new one.
    stage.set(next);
    if (next.is == Stage::Case::needsAccess)
        startWatch();
    else
        stopWatch();
}

void MailReaderModel::refresh() {
    refreshStage();
    // Existing counts hold back another scan, so repeated refreshes are cheap. Turning on and a
    // change of access scan even when counts are there.
    if (stage.get() == Stage::ready() && !counts.get()) scan();
}

void MailReaderModel::scan() {
    // The flag is raised before the task is launched, so a second call cannot start a scan beside
    // the current one.
    if (reading.get() || !isOn()) return;
    reading.set(true);
    problem.set(std::nullopt);
    const auto since = std::chrono::system_clock::now() - MailScanLimits::period;
    std::string timeZone = surroundings_.timeZone ? surroundings_.timeZone() : systemTimeZone();
    tasks_.launch(runScan(weak_from_this(), era_, stores(), since, std::move(timeZone)));
}

// Takes copies and a weak pointer, and holds the model only for moments between waits, so a long
// scan does not keep it alive. The model must be looked up anew after each wait.
Task<void> MailReaderModel::runScan(std::weak_ptr<MailReaderModel> weak, std::uint64_t era, MailStores stores,
                                    Platform::SystemTime since, std::string timeZone) {
    // Whether the model is still there and the reader was not turned off
    // since the scan began; a scan that answers no stops where it stands.
    auto current = [&weak, era]() -> std::shared_ptr<MailReaderModel> {
        auto self = weak.lock();
        return self && self->era_ == era ? self : nullptr;
    };
    std::exception_ptr failure;
    try {
        // A named lambda moved in: one written inside co_await is freed twice by GCC 12.
        auto read = [stores, since] { return mailScanRecords(stores, since); };
        auto records = co_await Platform::offload(std::move(read));
        std::shared_ptr<HelperModel> central;
        if (auto self = current())
            central = self->central_.lock();
        else
            co_return;
        // This lands in the handler below and shows the problem line, whereas a reader that is
        // gone or turned off ends the scan silently.
        if (!central) throw std::runtime_error("the central model is gone");
        co_await central->connectCore();
        if (!current()) co_return;
        const auto core = central->core;
        // Only the core is needed from here, so the central model is not kept alive during the
        // scan.
        central.reset();
        auto scanned = co_await core->mailScan(std::move(records), std::move(timeZone));
        // Counts are published before the rows are fetched. If that fetch fails, they stay, with
        // the problem line beside them.
        if (auto self = current())
            self->counts.set(scanned);
        else
            co_return;
        auto rows = co_await core->mailFound();
        if (auto self = current()) {
            self->found.set(std::move(rows));
            self->reading.set(false);
        }
        co_return;
    } catch (const Platform::Cancelled&) {
        // Cancellation is passed on and not treated as a failed scan, so no problem line appears.
        throw;
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // A failure from an earlier era is neither logged nor shown.
    if (auto self = current()) {
        Platform::logFailure("mail: scan failed", failure);
        self->problem.set(MailReaderWords::problemLine);
        self->reading.set(false);
    }
}

void MailReaderModel::turnOn() {
    // Saved first, because refreshStage() reads the switch back from the defaults.
    surroundings_.defaults->setBoolean(onKey, true);
    refreshStage();
    if (stage.get() == Stage::ready()) scan();
}

void MailReaderModel::goOnWithout() {
    // The reader stays on. While the stores are blocked, the stage now carries the denied state
    // and the watch goes on, so access given later is still noticed.
    surroundings_.defaults->setBoolean(declinedKey, true);
    waitingForSettings.set(false);
    if (surroundings_.closeDragTile) surroundings_.closeDragTile();
    refreshStage();
}

void MailReaderModel::turnOffAndForget() {
    surroundings_.defaults->setBoolean(onKey, false);
    stopWatch();
    if (surroundings_.closeDragTile) surroundings_.closeDragTile();
    // A scan still running belongs to the reader that was on: it sends
    // nothing after this point and publishes nothing.
    ++era_;
    // Lets a new scan begin at once if the reader is turned on again. The old one cannot lower the
    // new scan's flag, since its era no longer matches.
    reading.set(false);
    counts.set(std::nullopt);
    found.set({});
    problem.set(std::nullopt);
    stage.set(Stage::idle());
    tasks_.launch(clearInCore(central_));
}

Task<void> MailReaderModel::clearInCore(std::weak_ptr<HelperModel> central) {
    std::shared_ptr<HelperCore> core;
    // The central model is released again before the wait; only the core is held while it clears.
    if (auto model = central.lock()) core = model->core;
    if (core) co_await core->mailClear();  // never fails
}

// The switch, the stage and a running scan are left alone, so that scan may still publish. With
// the counts gone, the next refresh() in the ready stage scans again.
void MailReaderModel::clearResults() {
    counts.set(std::nullopt);
    found.set({});
    problem.set(std::nullopt);
}

void MailReaderModel::startWatch() {
    watch_.cancel();
    watching_ = true;
    // The starting state is read here and not after the first sleep, so a change during that sleep
    // is noticed.
    watch_ = tasks_.spawn(watch(weak_from_this(), readState()));
}

void MailReaderModel::stopWatch() {
    watch_.cancel();
    watch_ = {};
    watching_ = false;
    waitingForSettings.set(false);
}

Task<void> MailReaderModel::watch(std::weak_ptr<MailReaderModel> weak, PermissionState last) {
    for (;;) {
        co_await Platform::sleepFor(watchInterval);
        auto self = weak.lock();
        if (!self) co_return;
        const auto now = self->readState();
        // Only a change is acted on, so an unchanged state does not restart the watch at each
        // interval.
        if (now == last) continue;
        last = now;
        self->accessChanged(now);  // may replace this watch with a fresh one
    }
}

void MailReaderModel::accessChanged(PermissionState state) {
    waitingForSettings.set(false);
    if (state == PermissionState::granted) {
        // The refusal is forgotten once access is there. If the stores are blocked again later,
        // the state reads as not asked, not denied.
        surroundings_.defaults->remove(declinedKey);
        if (surroundings_.closeDragTile) surroundings_.closeDragTile();
    }
    refreshStage();
    // Granted also covers absent stores, so the new stage decides whether there is anything to
    // scan.
    if (stage.get() == Stage::ready()) scan();
}

void MailReaderModel::openSettings(CardAction action) {
    if (action != CardAction::openSettings) return;
    Platform::log(Platform::LogLevel::info, "mail: no settings place to open on this system");
}

}  // namespace tavo_helper
