#pragma once

#include "Platform/Async/Observable.h"
#include "tavo_helper/Core/AgentScope.h"
#include "tavo_helper/Core/PrivateNotes.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QWidget>

#include <QString>

#include <array>
#include <functional>
#include <set>

namespace tavo_helper {

class TavoToggle;

// The switches both forms ask with: under an optional heading, one per scope
// in scope order, `between` apart; then, `before` below, the private-notes
// switch.
class ScopeSwitches : public QWidget {
public:
    // The private-notes switch's texts, shared with a grant's own switch.
    static constexpr const char* privateLabel = "private notes";
    static constexpr const char* privateHint =
        "off: this assistant cannot find or read your private notes at all. on: it can, opened on this computer as "
        "you.";

    struct Spacing {
        int between;
        int before;
    };
    ScopeSwitches(Theme& theme, const std::set<AgentScope>& scopes, const QString& heading, Spacing spacing,
                  QWidget* parent = nullptr);
    ~ScopeSwitches() override;

    std::set<AgentScope> scopes() const;
    PrivateNotes privateNotes() const { return privateNotes_.get() ? PrivateNotes::included : PrivateNotes::excluded; }
    // Runs after any switch changed.
    void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

    // The scope switches in scope order; the private-notes switch.
    TavoToggle& scopeToggle(AgentScope scope) { return *toggles_[static_cast<std::size_t>(scope)]; }
    TavoToggle& privateToggle() { return *privateToggle_; }

private:
    std::array<Platform::Observable<bool>, 4> on_;
    Platform::Observable<bool> privateNotes_{false};
    std::array<TavoToggle*, 4> toggles_{};
    TavoToggle* privateToggle_ = nullptr;
    std::function<void()> changed_;
    std::array<Platform::Subscription, 5> subscriptions_;
};

}  // namespace tavo_helper
