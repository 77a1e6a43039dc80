#pragma once

#include "Platform/Async/Observable.h"
#include "Platform/Async/Task.h"
#include "Platform/Desktop/Workspace.h"
#include "tavo_helper/Views/Components/Theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QVBoxLayout;

namespace tavo_helper {

class LocalAgents;
class OrvelOffer;
class TavoButton;
class TavoRow;
class TavoText;
class TavoToggle;

// The list section of the assistants window: a row and a private-notes
// switch per grant (or the line that none is connected), the offer for
// `orvel` when it applies, and the button that opens the connect form.
class GrantList : public QWidget {
public:
    using Launch = std::function<void(Platform::Task<void>)>;

    GrantList(Theme& theme, LocalAgents& agents, Platform::Workspace& workspace, Launch launch,
              std::function<void()> openConnect, QWidget* parent = nullptr);
    ~GrantList() override;

    // Draws the grants as listed now, and shows or hides the offer.
    void update();

    // What is drawn, for tests.
    const TavoText* emptyLine() const { return emptyLine_; }
    const std::vector<TavoRow*>& rows() const { return rows_; }
    const std::vector<TavoToggle*>& switches() const { return switches_; }
    const std::vector<TavoButton*>& revokeButtons() const { return revokes_; }
    OrvelOffer* offer() const;
    TavoButton& connectButton() { return *connectButton_; }

private:
    void clearGrants();

    Theme& theme_;
    LocalAgents& agents_;
    Platform::Workspace& workspace_;
    Launch launch_;
    QVBoxLayout* column_ = nullptr;
    QWidget* grants_ = nullptr;
    TavoText* emptyLine_ = nullptr;
    std::vector<TavoRow*> rows_;
    std::vector<TavoToggle*> switches_;
    std::vector<TavoButton*> revokes_;
    // Each grant's switch reads its own value; listed afresh with the rows.
    std::vector<std::unique_ptr<Platform::Observable<bool>>> privateNotes_;
    std::vector<Platform::Subscription> subscriptions_;
    QPointer<OrvelOffer> offer_;
    TavoButton* connectButton_ = nullptr;
};

}  // namespace tavo_helper
