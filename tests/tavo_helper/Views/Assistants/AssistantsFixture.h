#pragma once

#include "Platform/Async/Spawn.h"
#include "Platform/Defaults/MemoryDefaults.h"
#include "Platform/Desktop/Workspace.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Platform/Qt/QtExecutor.h"
#include "ZorurAza/AgentGrant/MemoryAgentSecretStore.h"
#include "ZorurAza/SignInHandoff/MemoryHandoffStore.h"
#include "standins/server/ServerProcess.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Assistants/AgentsWindow.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/Qt/OffscreenGrab.h"
#include "tests/Support/TemporaryFolder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace TestSupport {

using Json = nlohmann::json;

// A desktop where only the application `installedID` is installed.
struct InstalledApps : Platform::Workspace {
    bool open(const std::string&) override { return false; }
    std::optional<std::filesystem::path> application(const std::string& id) override {
        if (id == installedID) return std::filesystem::path(id + ".desktop");
        return std::nullopt;
    }
    bool openApplication(const std::filesystem::path&) override { return false; }
    void launchNewCopy() override {}
    std::string installedID;
};

// The assistants window over the real central model and assistant service
// on the Qt event loop; with `Server::standIn`, signed in against the
// stand-in server and core.
class AssistantsFixture : public ::testing::Test {
protected:
    enum class Server { none, standIn };

    void TearDown() override {
        window.reset();
        if (model) model->agents.reset();
        agents.reset();
        model.reset();
        QApplication::processEvents();
    }

    void make(Server server) {
        tavo_helper::HelperModel::Surroundings made;
        if (server == Server::standIn) {
            server_ = std::make_unique<standins::ServerProcess>();
            made.info = Json{{"NotesSupabaseURL", server_->baseURL()}, {"NotesAnonKey", server_->anonKey()}};
        }
        made.defaults = std::make_shared<Platform::MemoryDefaults>();
        made.support = folder.path() / "Notes Helper";
        made.keychain = std::make_shared<Platform::MemoryKeychain>();
        made.handoffStore = std::make_shared<ZorurAza::MemoryHandoffStore>();
        made.core = tavo_helper::HelperCore::Options{TAVO_BINARY_DIR "/standins/core/tavo-helper-core",
                                                     {{"TAVO_CORE_LOG", (folder.path() / "core.log").string()}},
                                                     nullptr};
        made.legs = ZorurAza::TranscriptionChain::Legs{};
        made.workspace = workspace;
        made.quit = [] {};
        model = tavo_helper::HelperModel::make(executor, std::move(made));
        auto store = std::make_unique<ZorurAza::MemoryAgentSecretStore>();
        item = store.get();
        agents = std::make_shared<tavo_helper::LocalAgents>(executor, model, std::move(store));
        model->agents = agents;
        window = std::make_unique<tavo_helper::AgentsWindow>(theme, *agents, *model, *workspace,
                                                             [](QWidget* parent) -> QWidget* {
                                                                 // Stands in for the key-wait line.
                                                                 auto* line = new QWidget(parent);
                                                                 line->setAccessibleName("the key-wait line");
                                                                 line->setFixedHeight(24);
                                                                 return line;
                                                             });
    }

    template <class T>
    T run(Platform::Task<T> task) {
        auto handle = Platform::spawn(executor, std::move(task));
        EXPECT_TRUE(waitUntil([&] { return handle.isDone(); }, std::chrono::seconds(60))) << "the task did not end";
        if constexpr (std::is_void_v<T>)
            handle.result();
        else
            return handle.result();
    }
    void signIn() {
        run(model->sendCode("ana@example.com"));
        auto code = server_->emailedCode("ana@example.com");
        ASSERT_TRUE(code);
        run(model->verifyCode(*code));
        ASSERT_TRUE(agents->serving.get());
    }
    // Runs the event loop until the view has nothing left to do.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    tavo_helper::AgentsView& view() { return *window->view(); }
    // Grabs the window as it is drawn now; `Events::run` lets pending work
    // run first.
    enum class Events { run, hold };
    QImage grab(const std::string& name, Events events = Events::run) {
        if (events == Events::run) {
            settle();
            // The connect form's fade ends before the picture is taken.
            EXPECT_TRUE(waitUntil([&] { return view().transition() == nullptr; }));
        }
        const QImage image = grabWidget(*window->window());
        saveScreenshot(image, name);
        return image;
    }

    // Every text the window holds anywhere in its widgets.
    std::vector<QString> textsShown() const {
        std::vector<QString> texts;
        for (auto* widget : window->window()->findChildren<QWidget*>()) {
            if (auto* text = dynamic_cast<tavo_helper::TavoText*>(widget)) texts.push_back(text->text());
            if (auto* line = dynamic_cast<QLineEdit*>(widget)) texts.push_back(line->text());
            if (auto* edit = dynamic_cast<QTextEdit*>(widget)) texts.push_back(edit->toPlainText());
            if (auto* button = dynamic_cast<QAbstractButton*>(widget)) texts.push_back(button->text());
            texts.push_back(widget->accessibleName());
        }
        return texts;
    }
    bool holdsText(const std::string& text) const {
        const auto wanted = QString::fromStdString(text);
        for (const auto& shown : textsShown())
            if (shown.contains(wanted)) return true;
        return false;
    }

    Platform::QtExecutor executor;
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    tavo_helper::Theme theme{appearance, motion};
    TemporaryFolder folder{"assistants-view"};
    std::shared_ptr<InstalledApps> workspace = std::make_shared<InstalledApps>();
    std::unique_ptr<standins::ServerProcess> server_;
    std::shared_ptr<tavo_helper::HelperModel> model;
    std::shared_ptr<tavo_helper::LocalAgents> agents;
    ZorurAza::MemoryAgentSecretStore* item = nullptr;
    std::unique_ptr<tavo_helper::AgentsWindow> window;
};

}  // namespace TestSupport
