#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Defaults/Defaults.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Text/Iso8601.h"
#include "ZorurAzaMail/MailStores.h"
#include "tavo_helper/Core/HelperCore.h"
#include "tavo_helper/Mail/MailReaderWords.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Model/Neighbours.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavo_helper {

// The state behind the window "dates in your mail and messages": which stage
// it shows (from the two defaults flags, whether the stores may be read and
// whether the copy Messages' database needs can be made in the cache folder),
// the watch of the permission while access is missing, and the scan that
// reads the last 30 days of Mail and Messages, hands the raw records to the
// core and publishes the counts and dates the core found. No mail or message
// content is kept: the records live only as long as one scan.
//
// Main thread only; none of the operations throws. Made with `make` (its
// tasks hold it weakly); the app makes one for the run and hands it to the
// central model, which clears its results at sign-out.
class MailReaderModel : public MailReaderResults, public std::enable_shared_from_this<MailReaderModel> {
public:
    using Stage = MailReaderWords::Stage;
    using PermissionState = MailReaderWords::PermissionState;

    struct Surroundings {
        std::shared_ptr<Platform::Defaults> defaults;  // the standard user defaults
        std::shared_ptr<Platform::Workspace> workspace;
        // Where the stores are, asked on each use; none: under the home folder.
        std::function<ZorurAzaMail::MailStores()> stores;
        std::function<std::string()> timeZone;  // none: the system's
        // The app shell's drag tile for the mail permission; none: no tile.
        std::function<void()> showDragTile;
        std::function<void()> closeDragTile;
    };

    // The action of a permission card.
    enum class CardAction { ask, openSettings };

    static constexpr const char* onKey = "mailReaderOn";
    static constexpr const char* declinedKey = "mailReaderDeclined";
    static constexpr std::chrono::seconds watchInterval{1};

    static std::shared_ptr<MailReaderModel> make(Platform::Executor& main, Surroundings surroundings);
    ~MailReaderModel() override;
    MailReaderModel(const MailReaderModel&) = delete;
    MailReaderModel& operator=(const MailReaderModel&) = delete;

    // The central model whose core bridge the scan speaks through. Made
    // after this model (it is handed this one), so told afterwards.
    void useCentral(std::weak_ptr<HelperModel> central) { central_ = std::move(central); }

    // Published state.
    Platform::Observable<Stage> stage{Stage::idle()};
    Platform::Observable<std::optional<HelperCore::MailCounts>> counts;
    Platform::Observable<std::vector<HelperCore::MailFound>> found;
    Platform::Observable<bool> reading{false};
    Platform::Observable<bool> waitingForSettings{false};
    Platform::Observable<std::optional<std::string>> problem;

    ZorurAzaMail::MailStores stores() const;
    // The mail permission as the app shell reads it: granted unless a store
    // is refused; then denied when the person went on without, else not asked.
    PermissionState readState() const;
    // Whether the permission is being watched.
    bool watching() const { return watching_; }

    void refreshStage();
    // Called each time the window is shown: the stage, then a scan when
    // the stores are ready and nothing was read yet.
    void refresh();
    // Starts one scan unless one runs or the reader is off.
    void scan();
    void turnOn();
    void goOnWithout();
    void turnOffAndForget();
    // Counts, found rows and problem line dropped; nothing else changes.
    void clearResults() override;
    void startWatch();
    void stopWatch();
    void accessChanged(PermissionState state);
    // The window's permission card's action. This system has no settings
    // place where the stores are opened to the helper (the card says in
    // words what to do and shows no button), so nothing opens and nothing
    // waits: a wait here would never end.
    void openSettings(CardAction action);

    // The tasks the model started and has not yet seen end (for tests).
    std::size_t tasksRunning() const { return tasks_.activeCount(); }

private:
    MailReaderModel(Platform::Executor& main, Surroundings surroundings);
    bool isOn() const;

    static Platform::Task<void> runScan(std::weak_ptr<MailReaderModel> weak, std::uint64_t era,
                                        ZorurAzaMail::MailStores stores, Platform::SystemTime since,
                                        std::string timeZone);
    static Platform::Task<void> watch(std::weak_ptr<MailReaderModel> weak, PermissionState last);
    static Platform::Task<void> clearInCore(std::weak_ptr<HelperModel> central);

    Surroundings surroundings_;
    // The stores under the home folder, kept for the run so that scans share
    // one copy of a database while neither it nor its log changes.
    ZorurAzaMail::MailStores homeStores_;
    std::weak_ptr<HelperModel> central_;
    // Counts the times the reader was turned off: a scan that began before
    // the last one sends nothing more to the core and publishes nothing.
    std::uint64_t era_ = 0;
    Platform::JoinHandle<void> watch_;
    bool watching_ = false;
    // Last, so that it goes first.
    Platform::TaskScope tasks_;
};

}  // namespace tavo_helper
