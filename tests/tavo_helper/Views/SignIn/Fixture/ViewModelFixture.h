#pragma once

#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "ZorurAza/SignInHandoff/MemoryHandoffStore.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Components/Theme.h"
#include "tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QWidget;

namespace TestSupport {

// The desktop as a view test sees it: the addresses opened, a main app that
// may be installed, and a browser that tests may script.
class ViewWorkspace : public Platform::Workspace {
public:
    bool open(const std::string& address) override;
    std::optional<std::filesystem::path> application(const std::string& id) override;
    bool openApplication(const std::filesystem::path& desktopFile) override;
    void launchNewCopy() override {}
    std::vector<std::string> openedSoFar();

    std::mutex mutex;
    std::vector<std::string> opened;
    bool mainAppInstalled = false;
    // Runs on the worker thread for each address opened; none: opened fine.
    std::function<bool(const std::string&)> browser;
};

// A login item with a scripted status.
struct ViewLoginItem {
    tavo_helper::LoginItem::Status status = tavo_helper::LoginItem::Status::notRegistered;
    bool fails = false;
    tavo_helper::LoginItem item();
};

// The central model over the stand-in core and server, on virtual time, and
// a theme set by hand for the views.
class ViewModelFixture : public ::testing::Test {
protected:
    void TearDown() override;

    standins::ServerProcess& server();
    // Info keys for the stand-in server.
    nlohmann::json serverInfo();
    tavo_helper::HelperModel::Surroundings surroundings(nlohmann::json info);
    void makeModel(nlohmann::json info, std::shared_ptr<tavo_helper::AppleWebSignIn> appleWeb = nullptr);

    // Runs ready work (Qt's deferred deletions too) until `done` holds.
    void runUntil(const std::function<bool()>& done);
    // Runs what is ready now, Qt's deferred deletions included.
    void settle();
    void runTask(Platform::Task<void> task);
    // Signs the model in with an e-mailed code from the stand-in server.
    void signInByCode(const std::string& email);
    // The ops the stand-in core was sent, in order.
    std::vector<nlohmann::json> coreRequests(const std::string& op) const;

    // Shows `widget` at its laid-out size, grabs it and saves the PNG as
    // <name>-<light|dark>.png.
    void grab(QWidget& widget, const std::string& name, Platform::Appearance look = Platform::Appearance::light);

    Platform::ManualExecutor executor;
    TemporaryFolder privateFolder{"view-test"};
    std::filesystem::path folder = privateFolder.path();
    std::shared_ptr<Platform::MemoryDefaults> defaults = std::make_shared<Platform::MemoryDefaults>();
    std::shared_ptr<Platform::MemoryKeychain> keychain = std::make_shared<Platform::MemoryKeychain>();
    std::shared_ptr<ZorurAza::MemoryHandoffStore> offers = std::make_shared<ZorurAza::MemoryHandoffStore>();
    std::shared_ptr<ViewWorkspace> workspace = std::make_shared<ViewWorkspace>();
    ViewLoginItem loginItem;
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::reduced};
    tavo_helper::Theme theme{appearance, motion};
    std::unique_ptr<standins::ServerProcess> server_;
    std::shared_ptr<tavo_helper::HelperModel> model;
};

}  // namespace TestSupport
