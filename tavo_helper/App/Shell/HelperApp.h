#pragma once

#include "Platform/Async/Executor.h"
#include "Platform/Async/Observable.h"
#include "Platform/HotKey/HotKey.h"
#include "tavo_helper/App/Launch/AppDelegate.h"
#include "tavo_helper/App/Launch/LaunchSteps.h"
#include "tavo_helper/App/Shell/EndOfRun.h"

#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtDBus/QDBusConnection>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavo_helper {

// The running helper: the tray mark with its menu, the central model and
// the feature models, every window on first use, the hot key, the
// tavo-helper:// callback and the running-copy name, with the launch
// sequence over them. One per process; made on the GUI thread after the
// QApplication, destroyed before it.
class HelperApp final : public LaunchSteps {
public:
    struct Options {
        std::map<std::string, std::string> environment;
        std::uint64_t build = 0;
        QDBusConnection bus;
    };

    HelperApp(Platform::Executor& main, Options options);
    ~HelperApp() override;
    HelperApp(const HelperApp&) = delete;
    HelperApp& operator=(const HelperApp&) = delete;

    // The launch sequence; endThisCopy when another copy runs.
    AppDelegate::Launch launch();

    bool checkLocation() override;
    void offerOpenAtLogin() override;
    bool takeResumeImport() override;
    void showImport() override;
    void observeShowWindow(std::function<void()> arrived) override;
    void registerHotKey(std::function<void()> action, std::function<void(std::string line)> failed,
                        std::function<void()> bound) override;
    std::optional<std::string> problem() override;
    void setProblem(std::optional<std::string> line) override;
    Platform::Task<void> checkHandoff() override;
    void startFollowing() override;
    Platform::Task<void> transcribePending() override;
    Platform::Task<void> updateNotes() override;
    void applyJobs() override;
    Platform::Task<void> serveAgents() override;
    bool takeRelaunchedFlag() override;
    void touchUpdates() override;
    bool launchedAsLoginItem() override;
    void showWelcome() override;
    void toggleQuickCapture() override;

private:
    // The key that opens quick capture as the views name it; empty while none does.
    QString hotKeyLabel() const { return QString::fromStdString(hotKeyText_.get()); }
    struct Parts;
    // Makes everything past the running-copy check: the services, then the
    // central model and what stands on it, or, when the capture store
    // cannot open, the window that says why.
    void build();
    // Makes the central model; false (the store's window shown) when the
    // store cannot open.
    bool makeModel();
    // Makes what stands on the central model.
    void buildOnModel();
    // The store's window's "try again": opens the store again and, when it
    // opens, runs the launch that the failed start skipped.
    void tryStoreAgain();
    // Opens or closes the menu panel below the mark.
    void markClicked(std::optional<QRect> mark);
    Parts& parts() const { return *parts_; }
    // Keeps what the quick-capture panel holds, before the helper ends.
    void keepBeforeEnd();
    // Ends the run: keeps, then leaves the event loop.
    void end();

    Platform::Executor& main_;
    Options options_;
    std::function<void()> showWindowArrived_;
    // The hot key as the person presses it, for every place that names it:
    // the helper's own key until the desktop says which key it bound (the
    // person may have chosen another), then the desktop's words.
    Platform::Observable<std::string> hotKeyText_{Platform::HotKey::keys};
    // The key the menu was made naming.
    std::string menuHotKey_;
    std::unique_ptr<Parts> parts_;
    // Made with the helper and gone first: it reaches into the parts.
    std::unique_ptr<EndOfRun> end_;
    // Last, so it goes first: its queued tasks end before what they use.
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace tavo_helper
