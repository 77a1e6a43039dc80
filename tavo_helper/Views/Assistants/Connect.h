#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Async/Task.h"
#include "tavo_helper/Core/AgentScope.h"
#include "tavo_helper/Core/PrivateNotes.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tavo_helper {

class LocalAgents;
class ScopeSwitches;
class TavoButton;
class TavoField;

// A new grant's name and secret, as the connect form hands them back.
struct ConnectedGrant {
    std::string name;
    std::string secret;
};

// The form that connects an outside assistant: a name, the scopes and the
// private-notes choice. It keeps no busy state: every press asks anew.
class Connect : public QWidget {
public:
    // The outcome: the name and secret after a connect, none on cancel.
    using Done = std::function<void(std::optional<ConnectedGrant>)>;
    // Runs a task of the window (the form may go before the task ends).
    using Launch = std::function<void(Platform::Task<void>)>;

    Connect(Theme& theme, LocalAgents& agents, Launch launch, Done done, QWidget* parent = nullptr);
    ~Connect() override;

    // The connect action of the button and of Return in the name field.
    void connectAction();

    TavoField& nameField() { return *nameField_; }
    ScopeSwitches& switches() { return *switches_; }
    TavoButton& connectButton() { return *connectButton_; }
    TavoButton& cancelButton() { return *cancelButton_; }

private:
    void updateButton();
    static Platform::Task<void> connecting(LocalAgents& agents, std::string name, std::set<AgentScope> scopes,
                                           PrivateNotes privateNotes, Done done);

    LocalAgents& agents_;
    Launch launch_;
    Done done_;
    Platform::Observable<std::string> name_;
    TavoField* nameField_ = nullptr;
    ScopeSwitches* switches_ = nullptr;
    TavoButton* connectButton_ = nullptr;
    TavoButton* cancelButton_ = nullptr;
    Platform::Subscription nameSubscription_;
};

}  // namespace tavo_helper
