#include "tavo_helper/App/Shell/HelperApp.h"

#include "Platform/Async/Offload.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Defaults/FileDefaults.h"
#include "Platform/Desktop/AutostartLoginItem.h"
#include "Platform/Desktop/SupportFolder.h"
#include "Platform/Desktop/XdgWorkspace.h"
#include "Platform/HotKey/HotKey.h"
#include "Platform/Info/InfoKeys.h"
#include "Platform/Keychain/SecretServiceKeychain.h"
#include "Platform/Log/BestEffort.h"
#include "Platform/Log/Log.h"
#include "Platform/Qt/DesktopSettings.h"
#include "Platform/Qt/TrayMark.h"
#include "Platform/Sqlite/SnapshotFolder.h"
#include "Platform/UrlCallback/UrlCallbackService.h"
#include "ZorurAza/Capture/CaptureStoreTrouble.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/App/Launch/LoginLaunch.h"
#include "tavo_helper/App/Launch/Updates.h"
#include "tavo_helper/App/Shell/DeviceOwnerPrompt.h"
#include "tavo_helper/App/Shell/RunningCopy.h"
#include "tavo_helper/Capture/Model/ModelCapture.h"
#include "tavo_helper/Capture/QuickCapture.h"
#include "tavo_helper/Mail/MailReaderModel.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Permissions/PermissionReader.h"
#include "tavo_helper/Permissions/SoundSettings.h"
#include "tavo_helper/Views/About/AboutWindow.h"
#include "tavo_helper/Views/Assistants/AgentsWindow.h"
#include "tavo_helper/Views/Capture/CapturePanel.h"
#include "tavo_helper/Views/Components/Theme.h"
#include "tavo_helper/Views/Import/ImportWindow.h"
#include "tavo_helper/Views/MailReader/MailWindow.h"
#include "tavo_helper/Views/Menu/MenuActions.h"
#include "tavo_helper/Views/Menu/MenuBarMark.h"
#include "tavo_helper/Views/Menu/MenuPanel.h"
#include "tavo_helper/Views/Permissions/AppActivation.h"
#include "tavo_helper/Views/Permissions/KeychainWaitLine.h"
#include "tavo_helper/Views/SignIn/BrowserAppleSignIn.h"
#include "tavo_helper/Views/StoreProblem/StoreProblemWindow.h"
#include "tavo_helper/Views/Welcome/WelcomeWindow.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>

#include <filesystem>

namespace tavo_helper {

namespace {

Platform::Task<void> refreshPrivateNotes(std::weak_ptr<HelperModel> weak) {
    if (auto model = weak.lock()) co_await model->refreshPrivateNotes();
}

QColor markColor(Platform::Appearance appearance) {
    return appearance == Platform::Appearance::dark ? QColor(Qt::white) : QColor(Qt::black);
}

// The sound server is asked off the main thread: it may be slow to answer.
Platform::Task<std::optional<PermissionState>> readMicrophone(const PermissionReader* reader) {
    auto read = [reader] { return reader->readState(Permission::microphone); };
    co_return co_await Platform::offload(std::move(read));
}

// Looks for the desktop's sound settings off the main thread (it reads the
// XDG data folders) and hands them to the panel's microphone card.
Platform::Task<void> findSoundSettingsFor(std::shared_ptr<Platform::XdgWorkspace> workspace, QuickCapture* capture) {
    auto find = [workspace] { return findSoundSettings(*workspace); };
    const auto found = co_await Platform::offload(std::move(find));
    if (!found) co_return;
    capture->useSettings(SettingsPlace::soundSettings, [workspace, path = *found] {
        Platform::bestEffort("sound settings", [&] { workspace->openApplication(path); });
    });
}

// Removes the database copies a run killed while reading left behind, off
// the main thread (one may be large).
Platform::Task<void> sweepSnapshots() {
    co_await Platform::offload([] { Platform::removeLeftoverSnapshots(); });
}

// Opens the folder in the file manager, off the main thread (xdg-open may
// take a while to hand it over).
Platform::Task<void> showFolder(std::shared_ptr<Platform::XdgWorkspace> workspace, std::filesystem::path folder) {
    auto open = [workspace, folder] { return workspace->open(folder.string()); };
    if (!co_await Platform::offload(std::move(open)))
        Platform::log(Platform::LogLevel::error, "store: no file manager opened " + folder.string());
}

std::filesystem::path runningExecutable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path("tavo-helper") : path;
}

}  // namespace

struct HelperApp::Parts {
    std::shared_ptr<Platform::FileDefaults> defaults;
    std::unique_ptr<RunningCopy> runningCopy;

    // Past the running-copy check.
    std::unique_ptr<Platform::DesktopSettings> settings;
    std::unique_ptr<Theme> theme;
    std::shared_ptr<Platform::XdgWorkspace> workspace;
    std::unique_ptr<Platform::AutostartLoginItem> autostart;
    std::shared_ptr<BrowserAppleSignIn> browser;
    std::shared_ptr<MailReaderModel> mail;
    std::shared_ptr<HelperModel> model;
    std::shared_ptr<LocalAgents> agents;
    std::unique_ptr<PermissionReader> permissions;
    std::unique_ptr<ModelCapture> capture;
    std::unique_ptr<QuickCapture> quickCapture;
    std::unique_ptr<Updates> updates;
    std::unique_ptr<Platform::UrlCallbackService> callbacks;
    std::unique_ptr<Platform::HotKey> hotKey;
    std::unique_ptr<WelcomeWindow> welcome;
    std::unique_ptr<ImportWindow> importWindow;
    std::unique_ptr<AgentsWindow> agentsWindow;
    std::unique_ptr<MailWindow> mailWindow;
    std::unique_ptr<AboutWindow> about;
    std::unique_ptr<MenuPanel> menu;
    std::unique_ptr<Platform::TrayMark> tray;
    // Shown instead of everything that needs the model while the capture
    // store cannot open.
    std::unique_ptr<StoreProblemWindow> storeProblem;
    std::optional<Platform::Subscription> appearanceWatch;
    // Look-ups of the start that run off the main thread; they end first.
    std::optional<Platform::TaskScope> lookups;
    bool built = false;  // everything above is made
};

HelperApp::HelperApp(Platform::Executor& main, Options options)
    : main_(main), options_(std::move(options)), parts_(std::make_unique<Parts>()) {
    parts().defaults = std::make_shared<Platform::FileDefaults>(Platform::FileDefaults::standardPath());
    end_ = std::make_unique<EndOfRun>([this] { keepBeforeEnd(); });
    delegate_ = std::make_unique<AppDelegate>(main_, *this);
}

HelperApp::~HelperApp() {
    end_.reset();
    delegate_.reset();
    if (parts().updates) parts().updates->terminating();
    // The windows go before the models they show, the models before the bus.
    auto& p = parts();
    p.lookups.reset();
    p.storeProblem.reset();
    p.tray.reset();
    p.menu.reset();
    p.about.reset();
    p.mailWindow.reset();
    p.agentsWindow.reset();
    p.importWindow.reset();
    p.welcome.reset();
    p.hotKey.reset();
    p.callbacks.reset();
    p.updates.reset();
    p.quickCapture.reset();
    p.capture.reset();
    if (p.model) {
        p.model->agents.reset();
        p.model->mail.reset();
    }
    p.agents.reset();
    p.model.reset();
    p.mail.reset();
}

AppDelegate::Launch HelperApp::launch() { return delegate_->finishLaunching(); }

void HelperApp::keepBeforeEnd() {
    if (parts().quickCapture) parts().quickCapture->keepBeforeEnd();
}

void HelperApp::end() { end_->end(); }

bool HelperApp::checkLocation() {
    // Asked again by the launch that follows a store that opened at last:
    // this copy runs already.
    if (parts().runningCopy) return true;
    RunningCopy::Answers answers;
    answers.showWindow = [this] {
        if (showWindowArrived_) showWindowArrived_();
    };
    answers.quit = [this] { end(); };
    parts().runningCopy = std::make_unique<RunningCopy>(options_.bus, main_, options_.build, std::move(answers));
    // A copy the helper relaunched for the import finds "resumeAfterRelaunch"
    // set by the copy that is ending: it waits for that one instead.
    const auto start =
        parts().defaults->value("resumeAfterRelaunch") ? RunningCopy::Start::relaunch : RunningCopy::Start::ordinary;
    if (parts().runningCopy->claim(start) == RunningCopy::Outcome::endThisCopy) return false;
    build();
    return true;
}

void HelperApp::build() {
    auto& p = parts();
    const auto& env = options_.environment;
    p.settings = std::make_unique<Platform::DesktopSettings>(options_.bus);
    p.theme = std::make_unique<Theme>(Theme{p.settings->appearance(), p.settings->motion()});
    // The mark first: it is what a person sees of a start, and the rest of
    // the start (the store, the keychain, the models) takes a while.
    p.tray = std::make_unique<Platform::TrayMark>(menuBarMarkIcon(markColor(p.settings->appearance().get())),
                                                  QStringLiteral("tavo helper"),
                                                  [this](std::optional<QRect> mark) { markClicked(mark); });
    p.workspace = std::make_shared<Platform::XdgWorkspace>(env);
    p.autostart = std::make_unique<Platform::AutostartLoginItem>(Platform::AutostartLoginItem::defaultFolder(env),
                                                                 runningExecutable(), "tavo-helper");
    p.browser = std::make_shared<BrowserAppleSignIn>(p.workspace);

    MailReaderModel::Surroundings mail;
    mail.defaults = p.defaults;
    mail.workspace = p.workspace;
    p.mail = MailReaderModel::make(main_, std::move(mail));

    p.appearanceWatch = p.settings->appearance().subscribe([this](const Platform::Appearance& appearance) {
        parts().tray->setIcon(menuBarMarkIcon(markColor(appearance)));
    });
    p.lookups.emplace(main_);
    if (makeModel()) buildOnModel();
}

bool HelperApp::makeModel() {
    auto& p = parts();
    const auto& env = options_.environment;
    HelperModel::Surroundings surroundings;
    surroundings.info = Platform::InfoKeys::besideExecutable();
    surroundings.defaults = p.defaults;
    surroundings.support = Platform::supportFolder(env);
    surroundings.environment = env;
    surroundings.keychain = std::make_shared<Platform::SecretServiceKeychain>();
    surroundings.loginItem = LoginItem::over(*p.autostart);
    surroundings.workspace = p.workspace;
    surroundings.appleWeb = p.browser;
    surroundings.mail = p.mail;
    surroundings.quit = [this] { end(); };
    surroundings.checkOwner = [this] { return askDeviceOwner(*parts().theme, main_, Platform::PasswordCheck{}); };
    const auto support = surroundings.support;
    try {
        p.model = HelperModel::make(main_, std::move(surroundings));
        return true;
    } catch (const HelperModel::StoreCannotOpen& failure) {
        // The line stays for the log; the person reads the window. The store
        // is left as it is, and so are the recordings and typed notes beside it.
        Platform::log(Platform::LogLevel::error, failure.what());
        std::error_code error;
        const auto room = std::filesystem::space(support, error);
        const auto trouble = ZorurAza::captureStoreTrouble(
            failure.cause(), error ? std::nullopt : std::optional<std::uintmax_t>(room.available));
        if (!p.storeProblem) {
            StoreProblemActions actions;
            actions.tryAgain = [this] { tryStoreAgain(); };
            actions.showFolder = [this, support] { parts().lookups->launch(showFolder(parts().workspace, support)); };
            actions.quit = [this] { end(); };
            p.storeProblem = std::make_unique<StoreProblemWindow>(*p.theme, std::move(actions));
        }
        p.storeProblem->show(trouble, support / "store.sqlite");
        return false;
    }
}

void HelperApp::tryStoreAgain() {
    if (!makeModel()) return;
    parts().storeProblem->close();
    buildOnModel();
    // The launch the failed start went through found no model and did
    // nothing; this one does it all.
    delegate_ = std::make_unique<AppDelegate>(main_, *this);
    delegate_->finishLaunching();
}

void HelperApp::buildOnModel() {
    auto& p = parts();
    p.mail->useCentral(p.model);
    p.agents = std::make_shared<LocalAgents>(main_, p.model);
    p.model->agents = p.agents;

    p.permissions = std::make_unique<PermissionReader>(PermissionReader::Surroundings::system(p.defaults));
    p.capture = std::make_unique<ModelCapture>(*p.model);
    QuickCapture::Surroundings capture;
    capture.microphoneState = [reader = p.permissions.get()] { return readMicrophone(reader); };
    capture.askMicrophone = [reader = p.permissions.get()] { return reader->requestMicrophone(); };
    capture.activations = appActivation();
    p.quickCapture = std::make_unique<QuickCapture>(main_, *p.capture, std::move(capture),
                                                    CapturePanel::maker(*p.theme, hotKeyText_));
    p.lookups->launch(findSoundSettingsFor(p.workspace, p.quickCapture.get()));
    p.lookups->launch(sweepSnapshots());
    // Qt ends the process with exit() when the display goes away.
    end_->keepWhenDisplayLost([this] {
        if (parts().quickCapture) parts().quickCapture->keepWithoutWindow();
    });

    Platform::bestEffort("url callback", [&] {
        p.callbacks = std::make_unique<Platform::UrlCallbackService>(
            main_, [browser = p.browser](std::string address) { browser->deliver(std::move(address)); });
        p.browser->followHandler(p.callbacks->handlerState);
    });
    // Without the service no browser's answer can come back.
    if (!p.callbacks) p.browser->handler.set(Platform::CallbackHandlerState::unavailable);
    p.built = true;
}

void HelperApp::markClicked(std::optional<QRect> mark) {
    // Without its store the helper has only the store's window to show.
    if (parts().storeProblem && !parts().model) {
        parts().storeProblem->show();
        return;
    }
    // A click while the rest is still being made (a nested event loop) finds nothing to open.
    if (!parts().built) return;
    touchUpdates();
    // The menu names the key as it was when made: one that opens after the
    // key changed is made again.
    if (parts().menu && !parts().menu->window().isVisible() && menuHotKey_ != hotKeyText_.get()) parts().menu.reset();
    if (!parts().menu) {
        MenuActions actions;
        menuHotKey_ = hotKeyText_.get();
        actions.hotKey = hotKeyLabel();
        actions.quickCapture = [this] { parts().quickCapture->open(); };
        actions.showImport = [this] { showImport(); };
        actions.showMail = [this] {
            if (!parts().mailWindow) parts().mailWindow = std::make_unique<MailWindow>(*parts().theme, *parts().mail);
            parts().mailWindow->show();
        };
        actions.showAgents = [this] {
            auto& q = parts();
            if (!q.agentsWindow)
                q.agentsWindow = std::make_unique<AgentsWindow>(
                    *q.theme, *q.agents, *q.model, *q.workspace, [this](QWidget* parent) -> QWidget* {
                        return new KeychainWaitLine(
                            *parts().theme, main_,
                            [weak = std::weak_ptr(parts().model)] { return refreshPrivateNotes(weak); }, parent);
                    });
            q.agentsWindow->show();
        };
        actions.about = [this] {
            auto& q = parts();
            if (!q.about) {
                std::optional<std::string> shortVersion;
                const auto& info = q.model->info();
                if (auto found = info.find("CFBundleShortVersionString"); found != info.end() && found->is_string())
                    shortVersion = found->get<std::string>();
                q.about = std::make_unique<AboutWindow>(*q.theme, aboutVersionLine(shortVersion, options_.build));
            }
            q.about->show();
        };
        actions.quit = [this] { end(); };
        actions.keychainWaitLine = [this](QWidget* parent) -> QWidget* {
            return new KeychainWaitLine(
                *parts().theme, main_, [weak = std::weak_ptr(parts().model)] { return refreshPrivateNotes(weak); },
                parent);
        };
        if (parts().updates->controller()) {
            auto& updates = *parts().updates;
            actions.updates.emplace(MenuUpdates{updates.hasReady, std::nullopt,
                                                [&updates] { updates.installOrCheck(); },
                                                [&updates] { updates.controller()->checkForUpdates(); }});
        }
        actions.browser = parts().browser.get();
        parts().menu = std::make_unique<MenuPanel>(*parts().theme, *parts().model, std::move(actions));
    }
    parts().menu->toggle(mark);
}

// Without a model (the store did not open) the launch's steps do nothing:
// the store's window stands for the helper until "try again" opens it.

void HelperApp::offerOpenAtLogin() {
    if (parts().model) parts().model->offerOpenAtLogin();
}

bool HelperApp::takeResumeImport() {
    if (!parts().model) return false;
    return HelperModel::takeResumeAfterRelaunch(*parts().defaults) == HelperModel::ResumePlace::importWindow;
}

void HelperApp::showImport() {
    auto& p = parts();
    if (!p.model) return;
    if (!p.importWindow) p.importWindow = std::make_unique<ImportWindow>(*p.theme, p.model);
    p.importWindow->show();
}

void HelperApp::observeShowWindow(std::function<void()> arrived) { showWindowArrived_ = std::move(arrived); }

void HelperApp::registerHotKey(std::function<void()> action, std::function<void(std::string line)> failed,
                               std::function<void()> bound) {
    if (!parts().model) return;  // taken by the launch that follows the store's opening
    Platform::HotKey::Answers answers;
    answers.pressed = std::move(action);
    answers.bound = [this, bound = std::move(bound)](std::string trigger) {
        hotKeyText_.set(std::move(trigger));
        bound();
    };
    answers.failed = [this, failed = std::move(failed)](Platform::HotKey::NotRegistered refused) {
        // No key opens quick capture: the views stop naming one.
        hotKeyText_.set({});
        // Only a key another program holds is "taken by another app"; where
        // the person declined or the desktop gives no shortcuts, say that.
        failed(refused.refusal == Platform::HotKey::Refusal::taken ? std::string(AppDelegate::hotKeyFailureLine)
                                                                   : std::move(refused.reason));
    };
    parts().hotKey = Platform::HotKey::take(main_, std::move(answers), options_.environment);
}

std::optional<std::string> HelperApp::problem() { return parts().model ? parts().model->problem.get() : std::nullopt; }

void HelperApp::setProblem(std::optional<std::string> line) {
    if (parts().model) parts().model->problem.set(std::move(line));
}

Platform::Task<void> HelperApp::checkHandoff() {
    if (parts().model) co_await parts().model->checkHandoff();
}

void HelperApp::startFollowing() {
    if (parts().model) parts().model->startFollowing();
}

Platform::Task<void> HelperApp::transcribePending() {
    if (parts().model) co_await parts().model->transcribePending();
}

Platform::Task<void> HelperApp::updateNotes() {
    if (parts().model) co_await parts().model->updateNotes(HelperModel::Press::unpressed);
}

void HelperApp::applyJobs() {
    if (parts().model) parts().model->applyJobs();
}

Platform::Task<void> HelperApp::serveAgents() {
    if (parts().agents) co_await parts().agents->serve();
}

bool HelperApp::takeRelaunchedFlag() { return tavo_helper::takeRelaunchedFlag(*parts().defaults); }

void HelperApp::touchUpdates() {
    auto& p = parts();
    if (p.updates || !p.model) return;
    // Linux has no update framework: a configured key still makes none.
    p.updates = std::make_unique<Updates>(main_, *p.defaults, p.model->info(), Updates::MakeUpdater{}, [this] {
        auto& q = parts();
        const auto* panel = q.quickCapture->panel();
        return q.model->recording.get() || (q.model->recorder && q.model->recorder->activeID()) ||
               (panel && panel->isVisible() && !q.quickCapture->leaving()) ||
               (q.model->transcribing && !q.model->transcribing.isDone()) || q.model->syncing.get() ||
               q.model->importsRunning > 0 || QGuiApplication::applicationState() == Qt::ApplicationActive;
    });
}

bool HelperApp::launchedAsLoginItem() { return tavo_helper::launchedAsLoginItem(options_.environment); }

void HelperApp::showWelcome() {
    auto& p = parts();
    if (!p.model) {
        if (p.storeProblem) p.storeProblem->show();
        return;
    }
    if (!p.welcome) {
        WelcomeActions actions;
        actions.hotKey = &hotKeyText_;
        actions.showImport = [this] { showImport(); };
        actions.markVisible = [this] { return parts().tray && parts().tray->visible(); };
        actions.browser = p.browser.get();
        p.welcome = std::make_unique<WelcomeWindow>(*p.theme, *p.model, std::move(actions));
    }
    p.welcome->show();
}

void HelperApp::toggleQuickCapture() {
    if (parts().quickCapture) parts().quickCapture->toggle();
}

}  // namespace tavo_helper
