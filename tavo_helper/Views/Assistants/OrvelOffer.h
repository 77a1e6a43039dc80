#pragma once

#include "Platform/Async/Task.h"
#include "tavo_helper/Core/AgentScope.h"
#include "tavo_helper/Core/PrivateNotes.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <set>

namespace tavo_helper {

class LocalAgents;
class ScopeSwitches;
class TavoButton;

// The offer to connect the assistant app `orvel` when it is on this machine
// and holds no grant: the grant goes to it through the shared keychain item,
// so nothing is copied.
class OrvelOffer : public QWidget {
public:
    using Launch = std::function<void(Platform::Task<void>)>;

    OrvelOffer(Theme& theme, LocalAgents& agents, Launch launch, QWidget* parent = nullptr);
    ~OrvelOffer() override;

    // The hand-over of the "connect orvel" button.
    void handOver();

    bool isWorking() const { return working_; }
    ScopeSwitches& switches() { return *switches_; }
    TavoButton& connectButton() { return *button_; }

private:
    void updateButton();
    static Platform::Task<void> handingOver(LocalAgents& agents, std::set<AgentScope> scopes, PrivateNotes privateNotes,
                                            QPointer<OrvelOffer> offer);

    LocalAgents& agents_;
    Launch launch_;
    bool working_ = false;
    ScopeSwitches* switches_ = nullptr;
    TavoButton* button_ = nullptr;
};

}  // namespace tavo_helper
