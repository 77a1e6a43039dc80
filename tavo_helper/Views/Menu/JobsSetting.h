#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/TaskScope.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;

namespace tavo_helper {

class HelperModel;
class SettingSwitch;
class TavoText;

// The switch for background jobs ("tidy notes for my other devices") and,
// while it is on and the private-notes key is not on this computer, the way
// to bring it: the recovery-phrase field when the server keeps a
// phrase-wrapped copy, else the line that waits for the key to arrive.
class JobsSetting : public QWidget {
public:
    // Makes the line shown while the key is awaited from the person's other
    // devices; none shows nothing there.
    using WaitLine = std::function<QWidget*(QWidget* parent)>;

    // `phrase` is the menu's; `tasks` (the menu's) runs the unlock, so the
    // phrase is cleared even when this view is gone by then.
    JobsSetting(Theme& theme, HelperModel& model, Platform::TaskScope& tasks, Platform::Observable<std::string>& phrase,
                WaitLine waitLine, QWidget* parent = nullptr);

    bool phraseSet() const { return phraseSet_; }
    SettingSwitch& toggle() const { return *toggle_; }
    // The follow-up's parts, visible by the state.
    const TavoText& phraseLine() const { return *phraseLine_; }
    QLineEdit& phraseField() const { return *phraseField_; }
    QWidget* waitLine() const { return waitLine_; }

    static constexpr const char* explanationText =
        "this computer cleans up voice notes and sorts notes from your phone, watch and browser, by itself. nothing is "
        "sent anywhere to do it.";

protected:
    void showEvent(QShowEvent* event) override;

private:
    void askPhraseSet();
    void refresh();

    Theme& theme_;
    HelperModel& model_;
    Platform::TaskScope& tasks_;
    Platform::Observable<std::string>& phrase_;
    bool phraseSet_ = true;
    SettingSwitch* toggle_ = nullptr;
    TavoText* phraseLine_ = nullptr;
    QLineEdit* phraseField_ = nullptr;
    QWidget* waitLine_ = nullptr;
    Platform::JoinHandle<void> asking_;
    Platform::Subscription runsSubscription_;
    Platform::Subscription keySubscription_;
    Platform::Subscription phraseSubscription_;
    Platform::Subscription themed_;
    // Last, so it goes first: the phrase-set question ends before the widgets.
    Platform::TaskScope ownTasks_;
};

}  // namespace tavo_helper
