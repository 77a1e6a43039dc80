#pragma once

#include "Platform/Async/Spawn.h"
#include "Platform/Qt/QtExecutor.h"
#include "ZorurAza/AgentGrant/MemoryAgentSecretStore.h"
#include "tavo_helper/Agents/LocalAgents.h"
#include "tavo_helper/Model/HelperModel.h"
#include "tavo_helper/Views/Assistants/AgentsWindow.h"
#include "tavo_helper/Views/Components/TavoText.h"
#include "tests/Support/Model/HelperModelSurroundings.h"
#include "tests/Support/Qt/EventWait.h"
#include "tests/Support/Qt/OffscreenGrab.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace TestSupport {

using Json = nlohmann::json;

// The assistants window over the real central model and assistant service
// on the Qt event loop; with `Server::standIn`, signed in against the
// stand-in server and core.
class AssistantsFixture : public ::testing::Test, public HelperModelSurroundings {
protected:
    enum class Server { none, standIn };

    // The window goes first because it was given the service and the model by reference. Those two
    // were handed to each other, so the model's hold on the service is dropped before either
    // pointer is. The last turn of the loop lets queued work run while the executor and theme
    // still exist.
    void TearDown() override {
        window.reset();
        if (model) model->agents.reset();
        agents.reset();
        model.reset();
        QApplication::processEvents();
    }

    void make(Server server) {
        model = tavo_helper::HelperModel::make(executor,
                                               surroundings(server == Server::standIn ? serverInfo() : Json::object()));
        auto store = std::make_unique<ZorurAza::MemoryAgentSecretStore>();
        // Taken before the store is moved into the service. It owns nothing and is good only while
        // the store lives there.
        item = store.get();
        agents = std::make_shared<tavo_helper::LocalAgents>(executor, model, std::move(store));
        model->agents = agents;
        window = std::make_unique<tavo_helper::AgentsWindow>(theme, *agents, *model, *workspace,
                                                             [](QWidget* parent) -> QWidget* {
                                                                 // Stands in for the key-wait line.
                                                                 auto* line = new QWidget(parent);
                                                                 // The widget has no text of its own; `textsShown`
                                                                 // also collects accessible names, so `holdsText` can
                                                                 // find it by this one.
                                                                 line->setAccessibleName("the key-wait line");
                                                                 line->setFixedHeight(24);
                                                                 return line;
                                                             });
    }

    // Lets a test call a task like a plain function: it spawns the task and turns the loop until
    // it ends, for at most 60 seconds. The branch is needed because a `void` task has no value to
    // return.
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
        auto code = server().emailedCode("ana@example.com");
        ASSERT_TRUE(code);
        run(model->verifyCode(*code));
        ASSERT_TRUE(agents->serving.get());
    }
    // Runs the event loop until the view has nothing left to do.
    void settle() {
        // One turn may queue work for the next, hence several. Five is a fixed number: anything
        // that waits for a timer or the server needs `waitUntil`.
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
            // `text()` gives the real characters even when the field shows dots, so a secret in a
            // password field is found as well.
            if (auto* line = dynamic_cast<QLineEdit*>(widget)) texts.push_back(line->text());
            if (auto* edit = dynamic_cast<QTextEdit*>(widget)) texts.push_back(edit->toPlainText());
            if (auto* button = dynamic_cast<QAbstractButton*>(widget)) texts.push_back(button->text());
            texts.push_back(widget->accessibleName());
        }
        return texts;
    }
    // Matches any part of a text, with case, so a secret inside a longer command is found.
    bool holdsText(const std::string& text) const {
        const auto wanted = QString::fromStdString(text);
        for (const auto& shown : textsShown())
            if (shown.contains(wanted)) return true;
        return false;
    }

    // Members are destroyed from the last to the first, so the executor and the theme outlast the
    // objects built on them. The theme must stay below the two observables it is made from.
    Platform::QtExecutor executor;
    Platform::Observable<Platform::Appearance> appearance{Platform::Appearance::light};
    Platform::Observable<Platform::Motion> motion{Platform::Motion::full};
    tavo_helper::Theme theme{appearance, motion};
    std::shared_ptr<tavo_helper::HelperModel> model;
    std::shared_ptr<tavo_helper::LocalAgents> agents;
    ZorurAza::MemoryAgentSecretStore* item = nullptr;
    std::unique_ptr<tavo_helper::AgentsWindow> window;
};

}  // namespace TestSupport
