#include "ViewModelFixture.h"

#include "tests/Support/Qt/OffscreenGrab.h"
#include "tests/Support/RunTask.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QWidget>

#include <fstream>

namespace TestSupport {

bool ViewWorkspace::open(const std::string& address) {
    std::function<bool(const std::string&)> run;
    {
        std::lock_guard guard(mutex);
        opened.push_back(address);
        run = browser;
    }
    return run ? run(address) : true;
}

std::optional<std::filesystem::path> ViewWorkspace::application(const std::string& id) {
    std::lock_guard guard(mutex);
    if (mainAppInstalled && id == tavo_helper::HelperModel::mainAppID)
        return std::filesystem::path("/nonexistent/" + id + ".desktop");
    return std::nullopt;
}

bool ViewWorkspace::openApplication(const std::filesystem::path& desktopFile) {
    std::lock_guard guard(mutex);
    opened.push_back(desktopFile.string());
    return true;
}

std::vector<std::string> ViewWorkspace::openedSoFar() {
    std::lock_guard guard(mutex);
    return opened;
}

tavo_helper::LoginItem ViewLoginItem::item() {
    using Status = tavo_helper::LoginItem::Status;
    return tavo_helper::LoginItem{[this] { return status; },
                                  [this] {
                                      if (fails) throw std::runtime_error("login items refused");
                                      status = Status::enabled;
                                  },
                                  [this] {
                                      if (fails) throw std::runtime_error("login items refused");
                                      status = Status::notRegistered;
                                  }};
}

void ViewModelFixture::TearDown() {
    settle();
    // A running task of the model keeps it, and the core it may have started,
    // alive past this fixture's executor: let them end first.
    // A task that holds the model keeps it, and the core it may have started,
    // alive past this fixture's executor: let such tasks end first. (Tasks
    // that hold it weakly end with it.)
    if (model) runUntil([&] { return model.use_count() == 1; });
    model.reset();
    executor.runReady();
}

standins::ServerProcess& ViewModelFixture::server() {
    if (!server_) server_ = std::make_unique<standins::ServerProcess>();
    return *server_;
}

nlohmann::json ViewModelFixture::serverInfo() {
    return {{"NotesSupabaseURL", server().baseURL()}, {"NotesAnonKey", server().anonKey()}};
}

tavo_helper::HelperModel::Surroundings ViewModelFixture::surroundings(nlohmann::json info) {
    tavo_helper::HelperModel::Surroundings made;
    made.info = std::move(info);
    made.defaults = defaults;
    // Jobs off unless a test turns them on: their report loop would keep a
    // task of the model for ever.
    if (!defaults->boolean("runsJobs")) defaults->set("runsJobs", false);
    made.support = folder / "Notes Helper";
    made.keychain = keychain;
    made.handoffStore = offers;
    made.core = tavo_helper::HelperCore::Options{
        TAVO_STANDIN_CORE, {{"TAVO_CORE_LOG", (folder / "core.log").string()}}, nullptr};
    made.legs = ZorurAza::TranscriptionChain::Legs{};
    made.loginItem = loginItem.item();
    made.workspace = workspace;
    made.quit = [] {};
    return made;
}

void ViewModelFixture::makeModel(nlohmann::json info, std::shared_ptr<tavo_helper::AppleWebSignIn> appleWeb) {
    auto made = surroundings(std::move(info));
    made.appleWeb = std::move(appleWeb);
    model = tavo_helper::HelperModel::make(executor, std::move(made));
}

void ViewModelFixture::settle() {
    executor.runReady();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    executor.runReady();
}

void ViewModelFixture::runUntil(const std::function<bool()>& done) {
    EXPECT_TRUE(executor.runUntil(done)) << "the awaited state never came";
    settle();
}

void ViewModelFixture::runTask(Platform::Task<void> task) {
    runToEnd(executor, std::move(task));
    settle();
}

void ViewModelFixture::signInByCode(const std::string& email) {
    runTask(model->sendCode(email));
    auto code = server().emailedCode(email);
    ASSERT_TRUE(code);
    runTask(model->verifyCode(*code));
    ASSERT_EQ(model->signIn.get(), tavo_helper::HelperModel::SignIn::signedIn(email));
}

std::vector<nlohmann::json> ViewModelFixture::coreRequests(const std::string& op) const {
    std::vector<nlohmann::json> found;
    std::ifstream in(folder / "core.log");
    for (std::string line; std::getline(in, line);) {
        auto message = nlohmann::json::parse(line.substr(line.find(' ') + 1));
        if (message.value("op", "") == op) found.push_back(message);
    }
    return found;
}

void ViewModelFixture::grab(QWidget& widget, const std::string& name, Platform::Appearance look) {
    appearance.set(look);
    widget.show();
    settle();
    if (widget.layout()) widget.layout()->activate();
    // Wrapping texts need the height for the width they are given.
    if (widget.hasHeightForWidth() && widget.heightForWidth(widget.width()) > 0)
        widget.resize(widget.width(), widget.heightForWidth(widget.width()));
    else
        widget.adjustSize();
    if (widget.layout()) widget.layout()->activate();
    const QImage image = grabWidget(widget);
    saveScreenshot(image, name + (look == Platform::Appearance::dark ? "-dark" : "-light"));
}

}  // namespace TestSupport
