#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
#include "Platform/Desktop/Workspace.h"
#include "tavo_helper/Views/Assistants/Connect.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace tavo_helper {

class GrantList;
class HelperModel;
class LocalAgents;
class SetUpDisplay;
class TavoBanner;
class TavoField;
class TavoText;

// The assistants window's content: what a connected assistant may do, the
// grants with their switches, the connect form and a new grant's set-up
// texts, the offer for `orvel`, and the recovery phrase while private notes
// are locked. It keeps no data beyond its view state; every change goes
// through the assistant service or the central model.
class AgentsView : public QWidget {
public:
    // Makes the line that waits for the private-notes key to reach this
    // machine, shown while private notes are locked and no phrase is set.
    using KeyWaitLine = std::function<QWidget*(QWidget* parent)>;
    // What the column shows between the introduction and the banner.
    enum class Shown { signInLine, setUpTexts, connectForm, list };

    static constexpr const char* title = "assistants on this computer";
    static constexpr const char* introduction =
        "assistants you connect here, such as Claude Code, work with your notes through tavo helper, as you, and "
        "only as far as you allow. private notes are left out unless you include them for an assistant, and then "
        "they are opened on this computer for it and never leave it.";
    static constexpr const char* signInLine = "sign in to tavo helper to connect an assistant.";
    static constexpr const char* lockedWithPhrase =
        "private notes are locked on this computer, so assistants cannot read them yet. enter your recovery "
        "phrase to open them here.";
    static constexpr const char* lockedWithoutPhrase =
        "private notes are locked on this computer, so assistants cannot read them yet.";

    AgentsView(Theme& theme, LocalAgents& agents, HelperModel& model, Platform::Workspace& workspace,
               KeyWaitLine keyWaitLine, QWidget* parent = nullptr);
    ~AgentsView() override;

    // View state.
    bool connecting() const { return connecting_; }
    bool hasConnected() const { return connected_.has_value(); }
    bool phraseSet() const { return phraseSet_; }
    // Opens the connect form ("connect an assistant").
    void openConnect();
    // The connect form's outcome: closes it, then shows a new grant's texts.
    void finishConnect(std::optional<ConnectedGrant> grant);
    // "done": forgets the new grant's texts.
    void finishSetUp();

    // What the view scrolls: its whole content, for sizing the window.
    QWidget* content() const;
    // What is drawn, for tests.
    Shown shown() const { return shown_; }
    QWidget* lockedSection() const { return locked_; }
    TavoField* phraseField() const { return phraseField_; }
    GrantList* list() const;
    Connect* connectForm() const;
    SetUpDisplay* setUpDisplay() const;
    TavoBanner* banner() const { return banner_; }
    const TavoText& signInText() const { return *signInText_; }
    // The change that opened or closed the connect form, while it runs.
    QVariantAnimation* transition() const;

    // Runs a task of the view; it ends with the view at the latest.
    void launch(Platform::Task<void> task);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void drawLocked(bool show);
    void drawBody(Shown shown);
    void askPhraseSet();
    static Platform::Task<void> appearing(HelperModel& model, LocalAgents& agents);
    static Platform::Task<void> askingPhraseSet(HelperModel& model, QPointer<AgentsView> view);
    static Platform::Task<void> unlocking(HelperModel& model, std::string phrase, QPointer<AgentsView> view);

    Theme& theme_;
    LocalAgents& agents_;
    HelperModel& model_;
    Platform::Workspace& workspace_;
    KeyWaitLine keyWaitLine_;

    bool connecting_ = false;
    std::optional<ConnectedGrant> connected_;
    Platform::Observable<std::string> phrase_;
    bool phraseSet_ = true;

    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    TavoText* signInText_ = nullptr;
    QWidget* locked_ = nullptr;
    bool lockedForPhrase_ = true;
    TavoField* phraseField_ = nullptr;
    QWidget* body_ = nullptr;
    Shown shown_ = Shown::signInLine;
    TavoBanner* banner_ = nullptr;
    QPointer<QVariantAnimation> transition_;
    std::vector<Platform::Subscription> subscriptions_;
    // Ended first thing in the destructor: the view's tasks end before
    // anything they use.
    std::unique_ptr<Platform::TaskScope> scope_;
};

}  // namespace tavo_helper
